#pragma once
// Utility routines that answer from the plant database: a company's UTC
// offset and whether a program file matches its published digest.
#include <string>
#include <string_view>

#include "framework/data/connection/connection.h"

namespace vyn::util {

// The UTC offset ("-03:00") of a state of Brazil for the company, whose
// `horario_verao` (1: daylight-saving time) moves it an hour forward. Letter
// case and blanks of the state code are ignored; an unknown state, like the
// states of the Amazon, gets "-04:00". Database errors reach the caller.
std::string RetornaFusoHorario(data::Connection& conexao, std::string_view uf, int codEmpresa);

// Whether the file in the folder ("/" put between only when the folder lacks
// it) has the MD5 recorded for its name in TARQ_VER (names and digests
// compared ignoring letter case). False when no digest is recorded or the
// file cannot be read. Database errors reach the caller.
bool VerificaArquivoAtualizado(data::Connection& conexao, const std::string& pasta, const std::string& arquivo);

}  // namespace vyn::util
