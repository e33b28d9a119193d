#include "framework/util/adm.h"

namespace vyn::util {
namespace {

// The third and fourth characters (code points; 0 when the name is
// shorter), as the names may hold more than ASCII.
struct Marcas {
  char32_t nivel = 0;
  char32_t estado = 0;
};

Marcas LeMarcas(std::string_view nome) {
  Marcas m;
  size_t i = 0;
  for (int n = 0; n < 4 && i < nome.size(); ++n) {
    const unsigned char lead = static_cast<unsigned char>(nome[i]);
    size_t tamanho = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Past ASCII only the order matters: anything there sorts after "9".
    const char32_t c = tamanho == 1 ? lead : 0x80;
    if (n == 2) m.nivel = c;
    if (n == 3) m.estado = c;
    i += tamanho;
  }
  return m;
}

bool Digito(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

bool TAdm::Verificar(std::string_view nome) {
  const Marcas m = LeMarcas(nome);
  return m.nivel <= U'9' && m.estado <= U'9';
}

bool TAdm::Nivel_Acesso(int32_t nivel, std::string_view nome, DataSetState estado) {
  const Marcas m = LeMarcas(nome);
  if (!Digito(m.nivel) || !Digito(m.estado)) return false;
  const int32_t exigido = static_cast<int32_t>(m.nivel - U'0');
  const int32_t paraEdicao = static_cast<int32_t>(m.estado - U'0');
  return nivel >= exigido && paraEdicao == (estado == DataSetState::dsBrowse ? 0 : 1);
}

}  // namespace vyn::util
