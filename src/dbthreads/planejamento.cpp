/*
 * Calculates chain hours, delivery limits, earliest starts and process windows purely from tables
 * the caller has loaded, without touching a database. TempoAtravessamento gives the hours of one
 * process, HorasCadeia takes hours per sub-order and finds the heaviest path onward,
 * CalcularInicioMinimo counts such hours back from a limit, and PlanejarProcessos lays processes
 * end to end. The chain walks go from a sub-order to its successors and, on ordinary databases, to
 * its parent; a list of visited codes ends them on circular links.
 */
#include "dbthreads/planejamento.h"

#include <algorithm>
#include <functional>

namespace vyn::dbthreads {
namespace {

using Visitadas = std::vector<int>;

bool Visitada(const Visitadas& v, int osAux) { return std::find(v.begin(), v.end(), osAux) != v.end(); }

// The pointer leads into the caller's table, so it holds only while that vector is unchanged; null
// when the code is absent.
const SubOrdem* Localizar(const std::vector<SubOrdem>& tabela, int osAux) {
  for (const SubOrdem& s : tabela)
    if (s.osAux == osAux) return &s;
  return nullptr;
}

bool Contem(const std::vector<int>& lista, int valor) {
  return std::find(lista.begin(), lista.end(), valor) != lista.end();
}

// The sub-orders that follow `s` on a factory database, in table order.
std::vector<int> SucessorasFabrica(const std::vector<SubOrdem>& tabela, const SubOrdem& s) {
  // Factory links go by taskIndex, not by sub-order code: a row with predecessoras {3, 5} follows
  // the sub-order whose taskIndex is 3.
  std::vector<int> out;
  for (const SubOrdem& x : tabela)
    if (Contem(x.predecessoras, s.taskIndex)) out.push_back(x.osAux);
  return out;
}

// Those that name `osAux` as first (campo 1) or second (campo 2) predecessor.
std::vector<int> Sucessoras(const std::vector<SubOrdem>& tabela, int osAux, int campo) {
  std::vector<int> out;
  for (const SubOrdem& x : tabela)
    if ((campo == 1 ? x.predecessora1 : x.predecessora2) == osAux) out.push_back(x.osAux);
  return out;
}

Horas Somas(const std::map<int, Horas>& somas, int osAux) {
  const auto achado = somas.find(osAux);
  return achado == somas.end() ? Horas{} : achado->second;
}

}  // namespace

// The result is not allowed below the process's own hours. With tipo 0, fator 1.65, desvio 2, takt
// 6 and total 8, g is 9.3 and wins; with desvio 1 it is 7.65 and the total of 8 stands. A finished
// process keeps its transit hours but has none remaining.
Horas TempoAtravessamento(const ProcessoTransito& p, int tipo, double fator) {
  double total = p.totalHrs, takt = p.takt, desvio = p.desvio, desvioDesp = p.desvioDesperdicio,
         tempoDesp = p.tempoDesperdicio;
  if (p.comoTerceiro) {
    // Scales the total by 24, so 2 becomes 48. With the waste figures at 0, any tipo other than 0
    // then yields just this total.
    total = p.totalHrs * 24;
    takt = p.taktSubGrupo;
    desvio = p.desvioSubGrupo;
    desvioDesp = tempoDesp = 0;
  }
  const double g = tipo == 0 ? fator * desvio + takt : fator * desvioDesp + tempoDesp + total;
  const double transito = g > 0 && g > total ? g : total;
  return {transito, p.finalizado ? 0.0 : transito};
}

// Adds up every sub-order reached, once each, unlike HorasCadeia, which follows the heaviest
// branch.
double HorasAcumuladasCadeia(const std::vector<SubOrdem>& tabela, int osAux) {
  Visitadas visitadas;
  double soma = 0;
  std::function<void(int)> andar = [&](int s) {
    if (s == 0 || Visitada(visitadas, s)) return;
    // Marked before going on, so a circular link finds the code here and stops.
    visitadas.push_back(s);
    const SubOrdem* r = Localizar(tabela, s);
    if (r) soma += r->horasPrevistas + r->horasTerceiros;
    for (int x : Sucessoras(tabela, s, 1)) andar(x);
    for (int x : Sucessoras(tabela, s, 2)) andar(x);
    if (r) andar(r->osPai);
  };
  andar(osAux);
  return soma;
}

TDateTime LimiteEntrega(const std::vector<SubOrdem>& tabela, int osAux, const DadosOrdem& ordem, bool fabrica) {
  // Starts at the latest date so that the first sub-order found replaces it.
  TDateTime limite = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
  Visitadas visitadas;
  std::function<void(int)> andar = [&](int s) {
    if (s == 0 || Visitada(visitadas, s)) return;
    visitadas.push_back(s);
    const SubOrdem* r = Localizar(tabela, s);
    if (r) limite = std::min(limite, ordem.calculaInicioMinimo ? r->dtPrevista : ordem.dtAprovacao);
    if (fabrica) {
      if (r)
        for (int x : SucessorasFabrica(tabela, *r)) andar(x);
      return;
    }
    for (int x : Sucessoras(tabela, s, 1)) andar(x);
    for (int x : Sucessoras(tabela, s, 2)) andar(x);
    if (r) andar(r->osPai);
  };
  andar(osAux);
  if (!fabrica) {
    // Ordinary databases allow the whole day of the limit: 45010.5 moves to 23:59:59 of day 45010,
    // keeping its milliseconds.
    const DateTimeParts p = DecodeDateTime(limite);
    limite = DateOf(limite) + EncodeTime(23, 59, 59, p.msec);
  }
  // Applied after the move to the end of the day, so it can cut that back: an order due at 45011.0
  // caps the limit at 45010.0.
  const TDateTime daOrdem = ordem.calculaInicioMinimo ? ordem.dtPrevista - 1.0 : ordem.dtAprovacao;
  return std::min(limite, daOrdem);
}

Horas HorasCadeia(const std::vector<SubOrdem>& tabela, const std::map<int, Horas>& somas, int osAux, bool fabrica) {
  // Shared by the branches, so on ordinary databases a sub-order reachable by two of them counts
  // in the first one walked.
  Visitadas visitadas;
  std::function<void(int, Horas&)> ordinaria = [&](int s, Horas& h) {
    if (s == 0 || Visitada(visitadas, s)) return;
    visitadas.push_back(s);
    const Horas proprias = Somas(somas, s);
    h.total += proprias.total;
    h.restante += proprias.restante;
    Horas maior;
    for (int campo : {1, 2})
      for (int x : Sucessoras(tabela, s, campo)) {
        Horas ramo;
        ordinaria(x, ramo);
        maior.total = std::max(maior.total, ramo.total);
        // Total and remaining are maximised separately and may come from different branches: (10,
        // 2) and (6, 5) give 10 and 5.
        maior.restante = std::max(maior.restante, ramo.restante);
      }
    h.total += maior.total;
    h.restante += maior.restante;
    // The parent's hours are added on top of the heaviest branch, not compared with it.
    if (const SubOrdem* r = Localizar(tabela, s); r && r->osPai > 0) ordinaria(r->osPai, h);
  };
  std::function<void(int, Horas&)> deFabrica = [&](int s, Horas& h) {
    const SubOrdem* r = Localizar(tabela, s);
    if (!r || Visitada(visitadas, s)) return;
    visitadas.push_back(s);
    const Horas proprias = Somas(somas, s);
    h.total += proprias.total;
    h.restante += proprias.restante;
    Horas maior;
    // At the starting sub-order, cutting the list to one entry leaves the start itself, so
    // circular links back to it still end; deeper branches share what they visited.
    for (int x : SucessorasFabrica(tabela, *r)) {
      // Each branch from the start is walked whole, whatever the others saw.
      if (s == osAux) visitadas.resize(1);
      Horas ramo;
      deFabrica(x, ramo);
      const SubOrdem* sx = Localizar(tabela, x);
      if (sx && sx->dtPrevista > r->dtPrevista) {
        // The gap between due dates absorbs branch hours: due dates 2 days apart take 48 hours
        // off, so 60 becomes 12.
        const double folga = (sx->dtPrevista - r->dtPrevista) * 24;
        ramo.total -= folga;
        ramo.restante -= folga;
      }
      maior.total = std::max(maior.total, ramo.total);
      maior.restante = std::max(maior.restante, ramo.restante);
    }
    h.total += maior.total;
    h.restante += maior.restante;
  };
  Horas h;
  (fabrica ? deFabrica : ordinaria)(osAux, h);
  return h;
}

// With a limit of 45010, 48 total and 12 remaining hours, the starts are 45008 and 45009.5.
InicioMinimo CalcularInicioMinimo(TDateTime limite, bool calcula, const Horas& cadeia) {
  if (!calcula) return {limite, limite};
  return {limite - cadeia.total / 24, limite - cadeia.restante / 24};
}

// Windows touch without gaps: from 45000, hours 12 and 24 give 45000 to 45000.5 and 45000.5 to
// 45001.5.
std::vector<std::pair<TDateTime, TDateTime>> PlanejarProcessos(TDateTime inicio,
                                                               const std::vector<double>& horasTransito) {
  std::vector<std::pair<TDateTime, TDateTime>> janelas;
  TDateTime momento = inicio;
  for (double horas : horasTransito) {
    const TDateTime fim = momento + horas / 24;
    janelas.emplace_back(momento, fim);
    momento = fim;
  }
  return janelas;
}

}  // namespace vyn::dbthreads
