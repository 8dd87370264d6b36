#pragma once

// On X11 the display can go away under the window: the X server ends, or
// another client kills the window's connection. Qt's xcb plugin then says
// "The X11 connection broke" and ends the process (exit status 1) from the
// event loop's thread, with no event the window could answer: that message is
// the window's last moment, and the watch calls lastMoment there, before the
// process ends. Nothing of the kind happens on Windows, where nothing is
// watched.

#include <functional>

namespace penrova::ui {

class DisplayLossWatch {
public:
    // One watch at a time: made while another lives, it watches nothing.
    explicit DisplayLossWatch(std::function<void()> lastMoment);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    std::function<void()> lastMoment_;
    bool watching_ = false;
};

} // namespace penrova::ui
