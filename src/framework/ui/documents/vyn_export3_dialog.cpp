/*
 * Shows one fixed information box through util::MsgInfo and touches no data.
 */
#include "framework/ui/documents/vyn_export3_dialog.h"

#include "framework/util/notifier.h"

namespace vyn::ui {

void TVYNExport3Dialog::Execute() { util::MsgInfo("implementar", 396, 860); }

}  // namespace vyn::ui
