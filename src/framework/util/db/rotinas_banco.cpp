/*
 * Two independent routines that each read one value through a bound query and decide the rest in
 * memory. The offset is chosen from the state code and shifted by the company's flag; the file
 * check compares the stored digest with one computed from disk. Neither keeps state between calls
 * or writes to the database.
 */
#include "framework/util/db/rotinas_banco.h"

#include <array>
#include <stdexcept>

#include "core/regional.h"
#include "framework/util/processos_arquivos.h"

namespace vyn::util {
namespace {

// Brasília's time, the Federal District included.
constexpr std::array<std::string_view, 21> kHorarioBrasilia = {"PA", "AP", "MA", "TO", "GO", "PI", "CE",
                                                               "RN", "PB", "PE", "AL", "SE", "BA", "MG",
                                                               "ES", "RJ", "SP", "PR", "SC", "RS", "DF"};

bool HorarioBrasilia(const std::string& uf) {
  for (const std::string_view e : kHorarioBrasilia)
    if (uf == e) return true;
  return false;
}

}  // namespace

std::string RetornaFusoHorario(data::Connection& conexao, std::string_view uf, int codEmpresa) {
  const Value verao =
      conexao.QueryValue("select horario_verao from TEMPRESA where codigo = :codigo", {{"codigo", codEmpresa}});
  const bool horarioVerao = verao.AsInteger() == 1;
  const std::string estado = UpperCase(Trim(uf));
  // " sp" is trimmed and upper-cased to "SP", found in the list, and answers "-02:00" when the
  // company's flag is 1, otherwise "-03:00".
  if (HorarioBrasilia(estado)) return horarioVerao ? "-02:00" : "-03:00";
  if (estado == "AC") return horarioVerao ? "-04:00" : "-05:00";
  return horarioVerao ? "-03:00" : "-04:00";
}

bool VerificaArquivoAtualizado(data::Connection& conexao, const std::string& pasta, const std::string& arquivo) {
  const Value registrado =
      conexao.QueryValue("select MD5 from TARQ_VER where upper(ARQUIVO) = upper(:arquivo)", {{"arquivo", arquivo}});
  if (registrado.IsNull()) return false;
  // "bin" and "bin/" both give "bin/a.exe"; an empty folder leaves the bare file name.
  const std::string caminho = pasta.empty() || pasta.back() == '/' ? pasta + arquivo : pasta + "/" + arquivo;
  try {
    return SameText(Trim(registrado.AsString()), md5Arquivo(caminho));
  } catch (const std::runtime_error&) {
    return false;  // missing or unreadable: not the published file
  }
}

}  // namespace vyn::util
