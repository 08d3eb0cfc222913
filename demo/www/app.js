// The demo app's only script: shows whether it runs inside the desktop shell, answers the
// composer with a canned reply, and tells the demo server that the page is up.
(function () {
  "use strict";
  var desktop = window.__QUILLFEN_DESKTOP__ === true;

  var status = document.getElementById("shell-status");
  var badge = document.getElementById("flag-badge");
  if (status) {
    status.textContent = desktop ? "Running in the Quillfen desktop shell"
                                 : "Running in a browser (no desktop flag)";
    status.classList.toggle("on", desktop);
  }
  if (badge) {
    badge.textContent = desktop ? "desktop" : "browser";
    badge.classList.toggle("on", desktop);
  }

  // The browser's notification interface; inside the shell it becomes a desktop notification.
  var notifyButton = document.getElementById("notify-button");
  if (notifyButton) {
    notifyButton.addEventListener("click", function () {
      if (!("Notification" in window)) return;
      var show = function () {
        new Notification("Aster 4 replied", { body: "Your trip plan for the coast is ready." });
      };
      if (Notification.permission === "granted") {
        show();
      } else {
        Notification.requestPermission().then(function (answer) {
          if (answer === "granted") show();
        });
      }
    });
  }

  // Sign-in happens in the user's browser: the sign-in page is on another host (127.0.0.1, not
  // localhost), so the shell opens it outside; the page then sends the browser to a quillfen: URL
  // with a token, and the shell comes forward on /auth/callback.
  var signinButton = document.getElementById("signin-button");
  if (signinButton) {
    signinButton.addEventListener("click", function () {
      location.href = "https://127.0.0.1:" + location.port + "/signin";
    });
  }

  var form = document.getElementById("composer");
  var prompt = document.getElementById("prompt");
  var list = document.getElementById("messages");
  function add(kind, text) {
    var item = document.createElement("li");
    item.className = "msg " + kind;
    if (kind === "bot") {
      var who = document.createElement("span");
      who.className = "who";
      who.textContent = "Aster 4";
      item.appendChild(who);
    }
    var p = document.createElement("p");
    p.textContent = text;
    item.appendChild(p);
    list.appendChild(item);
    list.scrollTop = list.scrollHeight;
  }
  if (form) {
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var text = prompt.value.trim();
      if (!text) return;
      add("user", text);
      prompt.value = "";
      setTimeout(function () {
        add("bot", "This is a demo: replies are canned. The shell around this page is real.");
      }, 400);
    });
    prompt.addEventListener("keydown", function (event) {
      if (event.key === "Enter" && !event.shiftKey) {
        event.preventDefault();
        form.requestSubmit();
      }
    });
  }

  window.addEventListener("load", function () {
    var facts = JSON.stringify({
      page: location.pathname,
      desktop: desktop,
      dark: window.matchMedia("(prefers-color-scheme: dark)").matches
    });
    navigator.sendBeacon("/hello", facts);
  });
})();
