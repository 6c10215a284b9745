#pragma once

#include <string_view>

namespace wendro::greeter {

/// The greeter's one style sheet, added to the screen at GTK's application priority.
inline constexpr std::string_view kGreeterCss = R"css(
window.greeter {
  background-color: #16141f;
  background-image: radial-gradient(circle at 78% 18%, rgba(139, 108, 255, 0.30), transparent 55%),
                    radial-gradient(circle at 12% 85%, rgba(80, 180, 255, 0.14), transparent 60%);
}
window.greeter, window.greeter label {
  color: #ece9f5;
  font-family: "Noto Sans", sans-serif;
}
.clock {
  font-size: 64px;
  font-weight: 300;
}
.date {
  font-size: 16px;
  color: #9a94b0;
}
.card {
  background-color: #1f1c2b;
  border: 1px solid #2f2a40;
  border-radius: 14px;
  padding: 28px 32px;
}
.card entry {
  background: #16141f;
  color: #ece9f5;
  border: 1px solid #2f2a40;
  border-radius: 8px;
  padding: 8px 10px;
  min-height: 22px;
  caret-color: #ece9f5;
}
.card entry:focus {
  border-color: #8b6cff;
  box-shadow: none;
}
.card combobox button {
  background: #16141f;
  color: #ece9f5;
  border: 1px solid #2f2a40;
}
button.login {
  background: #8b6cff;
  color: #ffffff;
  border: none;
  border-radius: 8px;
  padding: 8px 18px;
  font-weight: 600;
  box-shadow: none;
}
button.login:hover {
  background: #9d82ff;
}
button.power {
  background: rgba(31, 28, 43, 0.85);
  color: #ece9f5;
  border: 1px solid #2f2a40;
  border-radius: 999px;
  padding: 6px 14px;
  box-shadow: none;
}
button.power:hover {
  background: #2a2639;
}
button.power.confirm {
  background: #ff6b81;
  color: #ffffff;
  border-color: #ff6b81;
}
window.greeter label.message {
  color: #ff8a9b;
}
.brand {
  color: #8b6cff;
  font-size: 22px;
}
button.who {
  background: transparent;
  border: none;
  box-shadow: none;
  padding: 6px;
  border-radius: 12px;
}
button.who:hover {
  background: rgba(255, 255, 255, 0.06);
}
button.who label {
  font-size: 13px;
  color: #c9c4dc;
}
)css";

}  // namespace wendro::greeter
