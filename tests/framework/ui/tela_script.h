#pragma once
// A screen's engine set up as the screen sets it up: the routines, then
// the screen's named components.
#include "framework/ui/screens/tela.h"

namespace vyn::test {

inline ui::TVYNScripter& ScriptDaTela(ui::TTTela& tela) {
  ui::TVYNScripter& s = tela.Scripter();
  tela.RegistraLibaryScript(s);
  tela.RegistraComponenteScript(s);
  return s;
}

}  // namespace vyn::test
