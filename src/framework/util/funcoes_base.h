#pragma once
// The server core's routines the utility library offers under its own
// names, unchanged: the same functions, not copies.
#include "core/base64.h"
#include "core/bl_funcoes.h"

namespace vyn::util {

using UBLFuncoes::ArredondaCurr;
using UBLFuncoes::ArrumaHrString;
using UBLFuncoes::BuscaTroca;
using UBLFuncoes::CompletaTexto;
using UBLFuncoes::ConverteFloatTime;
using UBLFuncoes::ConverteHoraFloat;
using UBLFuncoes::GeraCodigoTempo;
using UBLFuncoes::IIf;
using UBLFuncoes::PesoEspecifico;
using vyn::CodificaBase64;
using vyn::DecodificaBase64;

}  // namespace vyn::util
