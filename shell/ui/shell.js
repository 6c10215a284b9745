// Shared by the shell's own pages: sending messages and receiving pushes by type.
(function () {
  const handlers = {};
  window.shellOn = function (type, handler) { handlers[type] = handler; };
  window.shellSend = function (message) { window.ipc.postMessage(JSON.stringify(message)); };
  window.shell = {
    receive(message) {
      const handler = handlers[message && message.type];
      if (handler) handler(message);
    },
  };
  window.el = function (tag, text, attrs) {
    const node = document.createElement(tag);
    if (text !== undefined) node.textContent = text;
    Object.assign(node, attrs || {});
    return node;
  };
})();
