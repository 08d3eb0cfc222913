#pragma once

// A script for every frame of every page, run at document start. Inside a frame it makes the calls
// that would ask for the user's devices or data (microphone, camera, screen, location, clipboard,
// pointer lock) fail at once, as a refusal would, so a frame never puts a question in front of the
// user in the app's name. In the top-level page it does nothing. It matters where the engine cannot
// say which frame a permission request came from.

#include <string_view>

namespace qf {

inline constexpr std::string_view subframe_permission_guard_script = R"js((() => {
  if (window === window.top) return;
  const refusal = () => new DOMException("Not allowed in a frame", "NotAllowedError");
  const lock = (owner, name, replacement) => {
    if (!owner || !(name in owner)) return;
    try {
      Object.defineProperty(owner, name, { value: replacement, writable: false, configurable: false });
    } catch (e) {}
  };
  const rejecting = function () { return Promise.reject(refusal()); };
  if (window.MediaDevices) {
    lock(MediaDevices.prototype, "getUserMedia", rejecting);
    lock(MediaDevices.prototype, "getDisplayMedia", rejecting);
  }
  if (window.Navigator) lock(Navigator.prototype, "webkitGetUserMedia", function (c, ok, fail) {
    if (typeof fail === "function") setTimeout(() => fail(refusal()), 0);
  });
  if (window.Geolocation) {
    const denied = function (ok, fail) {
      if (typeof fail === "function")
        setTimeout(() => fail({ code: 1, PERMISSION_DENIED: 1, message: "User denied Geolocation" }), 0);
      return 0;
    };
    lock(Geolocation.prototype, "getCurrentPosition", denied);
    lock(Geolocation.prototype, "watchPosition", denied);
  }
  if (window.Clipboard) {
    lock(Clipboard.prototype, "read", rejecting);
    lock(Clipboard.prototype, "readText", rejecting);
  }
  if (window.Element) lock(Element.prototype, "requestPointerLock", rejecting);
})();)js";

} // namespace qf
