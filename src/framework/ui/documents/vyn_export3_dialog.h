#pragma once
// The export wizard's wrapper: not built; Execute only says so.
namespace vyn::ui {

class TVYNExport3Dialog {
 public:
  // The information box "implementar", nothing else.
  void Execute();
};

}  // namespace vyn::ui
