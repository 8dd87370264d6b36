#include "ui/display_loss.h"

namespace penrova::ui {

DisplayLossWatch::DisplayLossWatch(std::function<void()> lastMoment)
    : lastMoment_(std::move(lastMoment))
{
}

DisplayLossWatch::~DisplayLossWatch() = default;

} // namespace penrova::ui
