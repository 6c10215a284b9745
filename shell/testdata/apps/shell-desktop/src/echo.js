// Echoes every push back as a short message the shell does not know, so a test reads the
// pushes from the shell's "ignoring message" log lines.
window.shell = {
  receive(message) {
    window.ipc.postMessage(JSON.stringify({ type: "echo:" + message.type }));
  },
};
window.ipc.postMessage(JSON.stringify({ type: "ready" }));
