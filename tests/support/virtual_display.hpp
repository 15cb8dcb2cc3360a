// A private X server (Xvfb) per test process, so window tests never touch the user's desktop,
// plus the few desktop actions the tests take on it through xdotool and xclip.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace limpa::testing {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class VirtualDisplay {
public:
    // Starts Xvfb with a 1280x1024 screen, large enough for the GTK file chooser.
    VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    // ":N", the value for DISPLAY.
    [[nodiscard]] const std::string& name() const noexcept { return name_; }

    // The id of a window whose caption is exactly `caption`, once one is mapped, within `limit`.
    std::optional<std::string> wait_for_window(const std::string& caption,
                                               std::chrono::milliseconds limit) const;
    // Whether no window with that caption is mapped any more, within `limit`.
    bool wait_until_gone(const std::string& caption, std::chrono::milliseconds limit) const;
    WindowGeometry geometry(const std::string& window) const;

    // Without a window manager the keyboard follows the pointer, so every action starts there.
    void click(int x, int y) const;
    void press_keys_in(const std::string& window, const std::vector<std::string>& keys) const;
    void put_on_clipboard(const std::string& text) const;
    // Asks the window to close, as a window manager's close button does.
    void close(const std::string& window) const;

private:
    std::string run_tool(const std::vector<std::string>& arguments) const;
    std::vector<std::string> visible_windows(const std::string& caption) const;

    pid_t server_ = -1;
    std::string name_;
};

}  // namespace limpa::testing
