#pragma once
// The answer of several utility routines: a failure is Result false with the
// reason in msg_retorno; the other fields carry what the routine computed.
#include <string>

namespace vyn::util {

struct TRetornoPadrao {
  bool Result = false;
  std::string msg_retorno;
  int cod_erro = 0;
  std::string Result_string;
  double Result_double = 0;
  int Result_integer = 0;
};

}  // namespace vyn::util
