#pragma once
// Every handler area's message types in the dispatcher's registry; the
// server calls this once at start-up, before any plant connects.
namespace vyn {

class HandlerRegistry;

void RegisterAllHandlers(HandlerRegistry& registry);

}  // namespace vyn
