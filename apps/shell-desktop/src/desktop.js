// The desktop background. The shell tells it the screen size; the picture scales by itself, so
// the size only decides whether the name in the corner has room.
const desktop = document.getElementById("desktop");

shellOn("desktop", ({ width, height }) => {
  desktop.dataset.width = String(width);
  desktop.dataset.height = String(height);
  desktop.classList.toggle("small", width < 480 || height < 320);
});

shellSend({ type: "ready" });
