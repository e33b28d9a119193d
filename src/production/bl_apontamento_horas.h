#pragma once
// The break windows a production report's hours are reduced by. The
// routines that read them and compute report hours are members of
// BLApontamento (bl_apontamento.h).
#include <array>

#include "core/datetime.h"

namespace vyn {

// One break window: start and end as times of day (date 0). An end before
// the start is a break across midnight.
struct RParada {
  TDateTime Ini = 0;  // PARADAn_INI
  TDateTime Fim = 0;  // PARADAn_FIM
};

// The employee's six daily break windows; Parada[0] is window 1.
struct ParadasDia {
  std::array<RParada, 6> Parada{};
};

}  // namespace vyn
