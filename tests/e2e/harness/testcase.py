"""unittest base class for e2e tests."""

from __future__ import annotations

import unittest

from .session import Config, Session


class E2ETest(unittest.TestCase):
    config = Config.from_env()

    def session(self, **kwargs) -> Session:
        """A fresh Session for this test, closed when the test ends, pass or fail."""
        name = kwargs.pop("name", self.id().split(".", 1)[-1])
        session = Session(name, config=self.config, **kwargs)
        self.addCleanup(session.close)
        return session

    def require_shell(self) -> None:
        if self.config.shell is None or not self.config.shell.exists():
            self.skipTest("the quillfen executable is not built")
