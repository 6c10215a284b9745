// The page shows only when the package runs as a window (its launcher entry starts the native
// program instead). Its one button closes the window; a refusal shows as text.
(function () {
  "use strict";
  var status = document.getElementById("status");
  document.getElementById("close").addEventListener("click", function () {
    if (!window.wendro) {
      status.textContent = "Couldn't close: the SDK isn't loaded.";
      return;
    }
    window.wendro.window.close().catch(function (error) {
      status.textContent = "Couldn't close: " + error.message;
    });
  });
})();
