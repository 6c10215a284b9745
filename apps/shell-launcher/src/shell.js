// The one way this page talks to the desktop shell. Keep this file as it is: the shell calls
// window.shell.receive with every push, and shellSend posts one message to the shell.
(function () {
  const handlers = {};
  // Outside the shell (the linter's and smoke test's plain window) nobody listens: drop messages.
  const inShell = Boolean(window.__wendroShell && window.ipc);
  window.shellOn = function (type, handler) { handlers[type] = handler; };
  window.shellSend = function (message) {
    if (inShell) window.ipc.postMessage(JSON.stringify(message));
  };
  window.shell = {
    receive(message) {
      const handler = handlers[message && message.type];
      if (handler) handler(message);
    },
  };
})();
