/*
 * Holds the table and field descriptions with name indexes beside them, publishes one such object
 * per process, and turns the table array into cache bytes and back. A Dicionario sorts positions
 * in its constructor and answers lookups by binary search. Readers copy the published shared_ptr
 * under a mutex and a publish swaps that pointer, so a snapshot already taken stays alive and
 * unchanged. GravarCacheDicionario serializes through Escritor and writes to disk;
 * LerCacheDicionario loads the bytes, checks them and parses the tables through Leitor on two
 * threads. Neither publishes what it handles: that takes a separate call to PublicaTabelasSistema.
 */
#include "framework/data/dictionary/dicionario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/thread_pool.h"


namespace vyn::data {

namespace {

// Independent of the locale, unlike toupper. Bytes outside a-z pass unchanged, so accented letters
// that differ in case stay different names.
char Maiuscula(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Less-than of two names ignoring (ASCII) letter case.
bool Menor(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    const char x = Maiuscula(a[k]), y = Maiuscula(b[k]);
    // Compared as unsigned bytes, so those above 127 sort after ASCII whether or not char is
    // signed on the platform.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  // With an equal common part the shorter name comes first: "SARQ" before "SARQUIVO".
  return a.size() < b.size();
}

// Positions 0..n-1 ordered by the name each has.
template <class Nome>
std::vector<int> Ordena(size_t n, Nome nome) {
  std::vector<int> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
  // Stable, so names equal but for case keep their array order: "b", "A", "a" give 1, 2, 0.
  std::stable_sort(v.begin(), v.end(), [&](int a, int b) { return Menor(nome(a), nome(b)); });
  return v;
}

// Binary search for a name. `ordem` must come from Ordena with the same `nome`; among equal names
// the first in array order wins.
template <class Nome>
int Procura(const std::vector<int>& ordem, std::string_view procurado, Nome nome) {
  const auto it = std::lower_bound(ordem.begin(), ordem.end(), procurado,
                                   [&](int i, std::string_view p) { return Menor(nome(i), p); });
  // lower_bound stops at the first name not less than the one sought; if the sought name is less
  // than that one, no equal name exists.
  if (it == ordem.end() || Menor(procurado, nome(*it))) return -1;
  return *it;
}

}  // namespace

Dicionario::Dicionario(TArrayOfTabela tabelas) : tabelas_(std::move(tabelas)) {
  // The explicit string_view return matters: a deduced type would be std::string, copying a name
  // at every comparison.
  tabelasPorNome_ = Ordena(tabelas_.size(), [this](int i) -> std::string_view { return tabelas_[i].NomeTabela; });
  camposPorNome_.resize(tabelas_.size());
  for (size_t t = 0; t < tabelas_.size(); ++t) {
    const auto& campos = tabelas_[t].Campos;
    camposPorNome_[t] = Ordena(campos.size(), [&](int i) -> std::string_view { return campos[i].Campo; });
  }
}

int Dicionario::PosTabela(std::string_view nome) const {
  return Procura(tabelasPorNome_, nome, [this](int i) -> std::string_view { return tabelas_[i].NomeTabela; });
}

int Dicionario::PosCampo(int tabela, std::string_view campo) const {
  // Takes the result of PosTabela as it comes: the -1 of an unknown table gives -1 here too.
  if (tabela < 0 || static_cast<size_t>(tabela) >= camposPorNome_.size()) return -1;
  const auto& campos = tabelas_[static_cast<size_t>(tabela)].Campos;
  return Procura(camposPorNome_[static_cast<size_t>(tabela)], campo,
                 [&](int i) -> std::string_view { return campos[i].Campo; });
}

namespace {

std::mutex& PublicadoMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const Dicionario>& Publicado() {
  // Starts as an empty dictionary, so a reader that comes before the first publish still gets an
  // object.
  static std::shared_ptr<const Dicionario> d = std::make_shared<const Dicionario>(TArrayOfTabela{});
  return d;
}

// ---- cache format -----------------------------------------------------------
// "VYNTSG" + u32 format version + u32 payload size + payload + u64 checksum
// of the payload; the payload is the table count, each table's size and the
// tables. Integers little-endian; texts as u32 length + bytes.

constexpr char kMagic[] = {'V', 'Y', 'N', 'T', 'S', 'G'};
// Raise this whenever the fields written, their order or their types change: a file with another
// number is refused before its payload is parsed.
constexpr uint32_t kFormato = 1;

class Escritor {
 public:
  void U32(uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void B(bool v) { out.push_back(v ? 1 : 0); }
  void S(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    out += s;
  }
  template <class T, class F>
  void Lista(const std::vector<T>& v, F each) {
    U32(static_cast<uint32_t>(v.size()));
    for (const T& x : v) each(x);
  }
  std::string out;
};

class Leitor {
 public:
  explicit Leitor(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}
  uint32_t U32() {
    Need(4);
    // Read as unsigned bytes: a signed char of 0x80 or more would extend its sign over the higher
    // bits.
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    p_ += 4;
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  bool B() {
    Need(1);
    const char c = *p_++;
    // Escritor writes just 0 or 1, so another value means the reading has lost its place or the
    // bytes are damaged.
    if (c != 0 && c != 1) throw std::runtime_error("bad flag");
    return c == 1;
  }
  void S(std::string& s) {
    const uint32_t n = U32();
    Need(n);
    // An empty text leaves `s` as it was, which is already empty because the targets are freshly
    // created elements.
    if (n) s = std::string(p_, n);
    p_ += n;
  }
  // A count no larger than the bytes left could hold.
  uint32_t Contagem(size_t menorItem) {
    const uint32_t n = U32();
    // Checked before the caller resizes, so a damaged count cannot ask for a huge allocation: with
    // 100 bytes left and items of 8, 12 passes and 13 throws.
    if (static_cast<size_t>(end_ - p_) / menorItem < n) throw std::runtime_error("bad count");
    return n;
  }
  bool Fim() const { return p_ == end_; }

 private:
  void Need(size_t n) {
    // Compares with the bytes left instead of advancing p_ first, which could form a pointer
    // beyond the buffer.
    if (static_cast<size_t>(end_ - p_) < n) throw std::runtime_error("truncated");
  }
  const char* p_;
  const char* end_;
};

void EscrevePares(Escritor& w, const std::string& a, const std::string& b) {
  w.S(a);
  w.S(b);
}

// The order of the writes is the format, with no names or tags between values. LeCampo must read
// the same sequence, so a new field goes into both at the same place.
void EscreveCampo(Escritor& w, const TSatrib& c) {
  w.S(c.Campo); w.S(c.Descricao); w.S(c.Tipo); w.I32(c.Tamanho); w.B(c.Chave); w.S(c.Mascara);
  w.B(c.VisivelNaPesquisa); w.S(c.TipoControle); w.S(c.PropriedadeControle);
  w.Lista(c.ValoresLista, [&](const TSListaLookup& x) { EscrevePares(w, x.Texto, x.Valor); });
  w.I32(c.Incremento); w.S(c.ValorPadrao); w.B(c.SomenteLeitura); w.B(c.Obrigatorio); w.B(c.Visivel);
  w.S(c.TabelaLookup); w.S(c.RetornoCampoLookup); w.I32(c.SequenciaPesquisa); w.B(c.LookupRecebeAtualizacao);
  w.S(c.referencia1); w.S(c.referencia2); w.S(c.hint); w.I32(c.Precisao_decimal);
  w.Lista(c.CamposLookup, [&](const TSLookupSAtrib& x) { EscrevePares(w, x.CampoPai, x.CampoFilho); });
  w.B(c.NaoSincronizar); w.B(c.CampoDescritivo); w.B(c.BloquearDuplicacao); w.S(c.DisplayAbreviado);
}

// Mirrored by LeTabela under the same rule as the fields: same order, same types.
void EscreveTabela(Escritor& w, const TSTabela& t) {
  w.S(t.NomeTabela); w.I32(t.Versao); w.B(t.PesquisaAvancada); w.S(t.TabelaPai); w.B(t.Descricao);
  w.Lista(t.Campos, [&](const TSatrib& c) { EscreveCampo(w, c); });
  w.S(t.IndicePrimario);
  w.Lista(t.RelacionamentoTabelaPai, [&](const TSRelacionaTabelaPai& x) { EscrevePares(w, x.CampoPai, x.CampoFilho); });
  w.B(t.Sincronizar); w.S(t.CampoConfigSincronismo); w.B(t.PermiteAgendamento); w.S(t.COD_MODULO);
  w.S(t.Descricao_Tabela);
}

template <class T>
void LePares(Leitor& r, std::vector<T>& v, std::string T::*a, std::string T::*b) {
  // The smallest pair is two empty texts, 4 length bytes each.
  v.resize(r.Contagem(8));
  for (T& x : v) {
    r.S(x.*a);
    r.S(x.*b);
  }
}

void LeCampo(Leitor& r, TSatrib& c) {
  r.S(c.Campo); r.S(c.Descricao); r.S(c.Tipo); c.Tamanho = r.I32(); c.Chave = r.B(); r.S(c.Mascara);
  c.VisivelNaPesquisa = r.B(); r.S(c.TipoControle); r.S(c.PropriedadeControle);
  LePares(r, c.ValoresLista, &TSListaLookup::Texto, &TSListaLookup::Valor);
  c.Incremento = r.I32(); r.S(c.ValorPadrao); c.SomenteLeitura = r.B(); c.Obrigatorio = r.B(); c.Visivel = r.B();
  r.S(c.TabelaLookup); r.S(c.RetornoCampoLookup); c.SequenciaPesquisa = r.I32(); c.LookupRecebeAtualizacao = r.B();
  r.S(c.referencia1); r.S(c.referencia2); r.S(c.hint); c.Precisao_decimal = r.I32();
  LePares(r, c.CamposLookup, &TSLookupSAtrib::CampoPai, &TSLookupSAtrib::CampoFilho);
  c.NaoSincronizar = r.B(); c.CampoDescritivo = r.B(); c.BloquearDuplicacao = r.B(); r.S(c.DisplayAbreviado);
}

void LeTabela(Leitor& r, TSTabela& t) {
  r.S(t.NomeTabela); t.Versao = r.I32(); t.PesquisaAvancada = r.B(); r.S(t.TabelaPai); t.Descricao = r.B();
  // A lower bound, not the exact size: a field with empty texts and lists takes 85 bytes, so 60
  // never refuses a valid count.
  t.Campos.resize(r.Contagem(60));
  for (TSatrib& c : t.Campos) LeCampo(r, c);
  r.S(t.IndicePrimario);
  LePares(r, t.RelacionamentoTabelaPai, &TSRelacionaTabelaPai::CampoPai, &TSRelacionaTabelaPai::CampoFilho);
  t.Sincronizar = r.B(); r.S(t.CampoConfigSincronismo); t.PermiteAgendamento = r.B(); r.S(t.COD_MODULO);
  r.S(t.Descricao_Tabela);
}

// FNV-1a over 64-bit words (the tail byte by byte): catches a damaged or
// cut file at a small fraction of the parse's cost.
// Tables [de, ate) from their parts; false for one that does not read whole.
bool LeFaixa(const std::vector<std::string_view>& partes, TArrayOfTabela& tabelas, size_t de, size_t ate) {
  try {
    for (size_t i = de; i < ate; ++i) {
      // Each table gets a reader confined to its own bytes, so a bad length inside one cannot run
      // into the next.
      Leitor r(partes[i]);
      LeTabela(r, tabelas[i]);
      // Bytes left over mean that the stored size and the content disagree.
      if (!r.Fim()) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Built at the first parse and kept, so later ones don't pay for starting a thread.
ThreadPool& Ajudante() {
  static ThreadPool pool(1, "dicionario-leitura");
  return pool;
}

// Each step is an xor and a multiplication by an odd number, both reversible modulo 2^64, so
// damage confined to a single word always changes the sum.
uint64_t Soma(std::string_view bytes) {
  constexpr uint64_t kPrimo = 0x100000001b3ULL;
  uint64_t h = 0xcbf29ce484222325ULL;
  size_t k = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    uint64_t w;
    // memcpy because the payload may start at an address not aligned for uint64_t.
    std::memcpy(&w, bytes.data() + k, 8);
    h = (h ^ w) * kPrimo;
  }
  // The remaining 0 to 7 bytes: a payload of 20 takes two words and then four single bytes.
  for (; k < bytes.size(); ++k) h = (h ^ static_cast<unsigned char>(bytes[k])) * kPrimo;
  return h;
}

}  // namespace

std::shared_ptr<const Dicionario> XTabelasSistema() {
  std::lock_guard lock(PublicadoMutex());
  return Publicado();
}

void PublicaTabelasSistema(std::shared_ptr<const Dicionario> dicionario) {
  std::lock_guard lock(PublicadoMutex());
  // Null becomes an empty dictionary, which keeps the promise that XTabelasSistema does not return
  // null.
  Publicado() = dicionario ? std::move(dicionario) : std::make_shared<const Dicionario>(TArrayOfTabela{});
}

void EsvaziaTabelasSistema() { PublicaTabelasSistema(nullptr); }

std::string SerializaDicionario(const TArrayOfTabela& tabelas) {
  // The count, each table's size, then the tables: a reader can split them
  // between threads.
  std::vector<std::string> partes;
  partes.reserve(tabelas.size());
  for (const TSTabela& t : tabelas) {
    Escritor w;
    EscreveTabela(w, t);
    partes.push_back(std::move(w.out));
  }
  Escritor payload;
  payload.U32(static_cast<uint32_t>(partes.size()));
  // The sizes stand together ahead of the tables, so the reader finds where each table starts
  // without parsing those before it.
  for (const std::string& p : partes) payload.U32(static_cast<uint32_t>(p.size()));
  for (const std::string& p : partes) payload.out += p;
  Escritor w;
  w.out.append(kMagic, sizeof kMagic);
  w.U32(kFormato);
  w.U32(static_cast<uint32_t>(payload.out.size()));
  w.out += payload.out;
  const uint64_t soma = Soma(payload.out);
  // Low half first, the order in which DesserializaDicionario joins them.
  w.U32(static_cast<uint32_t>(soma));
  w.U32(static_cast<uint32_t>(soma >> 32));
  // A member of a local is not moved implicitly on return; without std::move the whole buffer
  // would be copied.
  return std::move(w.out);
}

bool DesserializaDicionario(std::string_view bytes, TArrayOfTabela& tabelas) {
  try {
    // 16 is version, payload size and checksum (4 + 4 + 8). The length test comes first so that
    // memcmp and the substr calls below stay inside the bytes.
    if (bytes.size() < sizeof kMagic + 16 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    Leitor cabecalho(bytes.substr(sizeof kMagic, 8));
    if (cabecalho.U32() != kFormato) return false;
    const uint32_t tamanho = cabecalho.U32();
    // An exact match, so both a cut file and one with extra bytes at its end are refused.
    if (bytes.size() != sizeof kMagic + 8 + size_t{tamanho} + 8) return false;
    const std::string_view payload = bytes.substr(sizeof kMagic + 8, tamanho);
    Leitor fim(bytes.substr(bytes.size() - 8));
    const uint64_t soma = fim.U32();
    // `soma` already holds the low half, read in its own statement; the second U32 is the high
    // one.
    if ((soma | uint64_t{fim.U32()} << 32) != Soma(payload)) return false;
    Leitor r(payload);
    // The smallest table costs 44 bytes: 4 for its size entry and 40 for its empty texts, numbers,
    // flags and lists.
    const uint32_t n = r.Contagem(44);
    std::vector<std::string_view> partes(n);
    // Tables start after the count and the sizes: with 3 tables, at 4 + 3 * 4 = 16. Contagem has
    // ensured that this lies within the payload.
    size_t inicio = 4 + size_t{n} * 4;
    for (std::string_view& parte : partes) {
      const uint32_t tamanho = r.U32();
      // `inicio` never exceeds the payload size, so the subtraction cannot wrap.
      if (tamanho > payload.size() - inicio) return false;
      parte = payload.substr(inicio, tamanho);
      inicio += tamanho;
    }
    if (inicio != payload.size()) return false;
    TArrayOfTabela lidas(n);
    // The second half on a helper thread; the tables are apart in memory.
    const size_t meio = n / 2;
    std::packaged_task<bool()> metade([&] { return LeFaixa(partes, lidas, meio, n); });
    std::future<bool> segunda = metade.get_future();
    Ajudante().Run([&metade] { metade(); });
    const bool primeira = LeFaixa(partes, lidas, 0, meio);
    // get() comes first so that the helper's reading is waited for even when the first half
    // failed: it works on `partes` and `lidas`, locals of this call.
    if (!segunda.get() || !primeira) return false;
    // Assigned only after everything was read, so the caller's array is untouched on failure.
    tabelas = std::move(lidas);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Created afresh, never through a link someone left in its place; a file
// of that name from an earlier run goes first.
int CriaExclusivo(const std::string& caminho) {
  constexpr int kModo = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(caminho.c_str(), kModo, 0600);
  // One retry only: if the name is taken again in between, the open fails and the caller gets -1.
  if (fd < 0 && errno == EEXIST && ::unlink(caminho.c_str()) == 0) fd = ::open(caminho.c_str(), kModo, 0600);
  return fd;
}

bool EscreveTudo(int fd, const std::string& bytes) {
  for (size_t feito = 0; feito < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    // write may take fewer bytes than asked, hence the loop; a result of 0 counts as failure, or
    // the loop could spin forever.
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void GravarCacheDicionario(const std::string& caminho, const TArrayOfTabela& tabelas) {
  const std::string bytes = SerializaDicionario(tabelas);
  // Written beside, then renamed: a reader never sees half a file.
  const std::string temporario = caminho + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = CriaExclusivo(temporario);
  if (fd < 0) throw std::runtime_error("não foi possível gravar o cache do dicionário " + caminho);
  const bool escrito = EscreveTudo(fd, bytes);
  // close runs first, so the descriptor is released even after a failed write, and its own error
  // counts, as a late write error can show up there. The rename happens only when both went well.
  if (::close(fd) != 0 || !escrito || std::rename(temporario.c_str(), caminho.c_str()) != 0) {
    ::unlink(temporario.c_str());
    throw std::runtime_error("não foi possível gravar o cache do dicionário " + caminho);
  }
}

// Only a regular file of the running user, not reached through a link.
bool LerCacheDicionario(const std::string& caminho, TArrayOfTabela& tabelas) {
  // Non-blocking: a FIFO planted in its place must not hang the open.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  std::string bytes;
  // Far above any dictionary: a file this large is not ours.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size >= 0 &&
            st.st_size <= (off_t{1} << 31);
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    for (size_t lido = 0; ok && lido < bytes.size();) {
      const ssize_t n = ::read(fd, bytes.data() + lido, bytes.size() - lido);
      if (n < 0 && errno == EINTR) continue;
      // A 0 here means the file became shorter after fstat, and the read fails instead of parsing
      // a partly filled buffer.
      ok = n > 0;
      if (ok) lido += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  // An empty file skips the loop and is refused here for its length.
  return ok && DesserializaDicionario(bytes, tabelas);
}

}  // namespace vyn::data
