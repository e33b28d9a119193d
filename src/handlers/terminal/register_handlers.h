#pragma once
// The message types the operator-terminal handlers serve, entered into the
// dispatcher's registry at start-up.
namespace vyn {

class HandlerRegistry;

namespace terminal {

void RegisterHandlers(HandlerRegistry& registry);

}  // namespace terminal
}  // namespace vyn
