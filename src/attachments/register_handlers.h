#pragma once
// The attachment handler's message type in the dispatcher's registry.
namespace vyn {
class HandlerRegistry;
}

namespace vyn::attachments {

void RegisterHandlers(HandlerRegistry& registry);

}  // namespace vyn::attachments
