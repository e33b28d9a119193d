#pragma once
// The message types the monitoring handlers serve, entered into the
// dispatcher's registry at start-up.
namespace vyn {

class HandlerRegistry;

namespace monitoring {

void RegisterHandlers(HandlerRegistry& registry);

}  // namespace monitoring
}  // namespace vyn
