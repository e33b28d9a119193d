/*
 * Turns the rows of one spreadsheet sheet into records of an open table and keeps a tally with a
 * reason for each refused row. Cabecalhos finds the header row, MapeiaPorCabecalho proposes a
 * field per column, and ImportaAba takes such a list and appends, fills and posts one record per
 * row. During the run it swaps the process-wide notifier and the table's reconcile handler for its
 * own, so messages land in the row's reason, and a scope guard puts both back. TextoResumo writes
 * the tally as text.
 */
#include "framework/ui/documents/importa_dados.h"

#include <QString>

#include <memory>

#include "core/regional.h"
#include "framework/util/notifier.h"

namespace vyn::ui {
namespace {

bool Igual(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool LinhaVazia(const std::vector<CelulaPlanilha>& linha) {
  for (const CelulaPlanilha& c : linha)
    if (c.tipo != CelulaPlanilha::Tipo::Vazia) return false;
  return true;
}

// Boxes become the text of the row being posted; the status window and
// the rest still reach the program's notifier.
class CapturaCaixas : public util::Notifier {
 public:
  explicit CapturaCaixas(std::shared_ptr<util::Notifier> anterior) : anterior_(std::move(anterior)) {}
  int MostraCaixa(const util::Caixa& c) override {
    // The first box is kept, since later ones tend to follow from it, and the box's default answer
    // is returned so posting goes on without a user.
    if (texto_.empty()) texto_ = Trim(c.texto);
    return c.padrao;
  }
  void StatusMostrado(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) override {
    if (anterior_) anterior_->StatusMostrado(texto, posicao, maximo, noTopo);
  }
  void StatusOculto() override {
    if (anterior_) anterior_->StatusOculto();
  }
  void StatusReexibido() override {
    if (anterior_) anterior_->StatusReexibido();
  }
  void StatusFechado() override {
    if (anterior_) anterior_->StatusFechado();
  }
  void MensagemSimples(const std::string& texto) override {
    if (texto_.empty()) texto_ = texto;
  }
  void CursorEsperaSql(bool esperando) override {
    if (anterior_) anterior_->CursorEsperaSql(esperando);
  }
  // Returns the text and empties it, so the next box counts as the first again.
  std::string Toma() { return std::exchange(texto_, {}); }

 private:
  std::shared_ptr<util::Notifier> anterior_;
  std::string texto_;
};

// The cell as the field's kind wants it.
Value ValorPara(const Field& campo, const CelulaPlanilha& c) {
  const FieldType tipo = campo.DataType();
  using T = CelulaPlanilha::Tipo;
  // Text fields take the cell as it reads, whatever its kind. For the other fields a number or
  // date cell is a day count when the field is a date and a plain number otherwise, while typed
  // text goes on unconverted for SetValue to accept or refuse.
  if (IsTextType(tipo) || tipo == FieldType::dtGUID) return Value(TextoCelula(c));
  switch (c.tipo) {
    case T::Texto:
      return Value(c.texto);
    case T::Numero:
    case T::Data:
      if (IsDateType(tipo)) return Value::FromDateTime(c.numero);
      return Value(c.numero);
    case T::Logico:
      if (tipo == FieldType::dtBoolean) return Value(c.numero != 0);
      return Value(c.numero);
    case T::Vazia:
      break;
  }
  return {};
}

// Sets the row's mapped cells on the record being inserted; the reason a
// cell is refused, or "".
std::string PreencheRegistro(data::TTB& tb, const std::vector<CelulaPlanilha>& linha, const std::vector<Field*>& campos,
                             const std::vector<std::string>& cabecalhos) {
  for (size_t i = 0; i < linha.size() && i < campos.size(); ++i) {
    // A blank cell is skipped rather than written as NULL, so the field keeps what it had after
    // Append.
    if (campos[i] == nullptr || linha[i].tipo == CelulaPlanilha::Tipo::Vazia) continue;
    try {
      campos[i]->SetValue(ValorPara(*campos[i], linha[i]));
    } catch (const std::exception& e) {
      // The reason names the column as the sheet does; the field's name stands in when the header
      // is blank.
      const std::string coluna = i < cabecalhos.size() && !cabecalhos[i].empty() ? cabecalhos[i] : campos[i]->Name();
      return "coluna \"" + coluna + "\" (\"" + TextoCelula(linha[i]) + "\"): " + e.what();
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> Cabecalhos(const AbaPlanilha& aba, int* linhaCabecalho) {
  if (linhaCabecalho) *linhaCabecalho = -1;
  for (size_t l = 0; l < aba.linhas.size(); ++l) {
    if (LinhaVazia(aba.linhas[l])) continue;
    std::vector<std::string> nomes;
    for (const CelulaPlanilha& c : aba.linhas[l]) nomes.push_back(Trim(TextoCelula(c)));
    if (linhaCabecalho) *linhaCabecalho = static_cast<int>(l);
    return nomes;
  }
  return {};
}

std::vector<std::string> MapeiaPorCabecalho(const std::vector<std::string>& cabecalhos, const data::TTB& tb) {
  std::vector<std::string> campos(cabecalhos.size());
  // Marks fields already given away, so a repeated header cannot feed the same field twice.
  std::vector<bool> usado(tb.FieldCount());
  // Names first: a header that is one field's name wins over another's label.
  for (const bool porNome : {true, false})
    for (size_t i = 0; i < cabecalhos.size(); ++i) {
      // The second pass, by label, looks only at headers the first left without a field. With a
      // field named NOME and another labelled "Nome", the header "nome" goes to the first.
      if (!campos[i].empty() || cabecalhos[i].empty()) continue;
      for (size_t f = 0; f < tb.FieldCount(); ++f) {
        const Field& campo = tb.FieldAt(f);
        if (usado[f] || campo.Kind() != FieldKind::fkData) continue;
        if (Igual(cabecalhos[i], porNome ? campo.Name() : campo.DisplayLabel())) {
          campos[i] = campo.Name();
          usado[f] = true;
          break;
        }
      }
    }
  return campos;
}

ResumoImportacao ImportaAba(data::TTB& tb, const AbaPlanilha& aba, const std::vector<std::string>& nomes) {
  if (!tb.Active()) throw DataSetError("a tabela " + tb.Name() + " não está aberta");
  if (tb.State() != DataSetState::dsBrowse) throw DataSetError("a tabela " + tb.Name() + " está em edição");
  int cabecalho = -1;
  const std::vector<std::string> titulos = Cabecalhos(aba, &cabecalho);
  std::vector<Field*> campos;
  bool algum = false;
  for (const std::string& n : nomes) {
    // Unmapped columns keep a null entry, so position i here is still column i of the sheet.
    Field* f = n.empty() ? nullptr : &tb.FieldByName(n);
    campos.push_back(f);
    algum = algum || f;
  }
  if (!algum) throw DataSetError("nenhuma coluna foi associada a um campo");

  ResumoImportacao resumo;
  auto captura = std::make_shared<CapturaCaixas>(util::GetNotifier());
  const auto anteriorNotifier = util::GetNotifier();
  const auto anteriorReconcile = tb.OnReconcileError;
  std::string erroEnvio;
  // Keeps the first send error and answers raCancel. The lambda holds erroEnvio by reference, so
  // it must be taken off the table before that local dies.
  tb.OnReconcileError = [&erroEnvio](DataSet&, const data::ReconcileError& e) {
    if (erroEnvio.empty()) erroEnvio = Trim(e.message);
    return data::ReconcileAction::raCancel;
  };
  util::SetNotifier(captura);
  // Restores on every way out, exceptions included. It is declared after the locals it refers to
  // and so runs before they are destroyed.
  struct Restaura {
    data::TTB& tb;
    const std::shared_ptr<util::Notifier>& notifier;
    const data::Resolver::ReconcileHandler& reconcile;
    ~Restaura() {
      util::SetNotifier(notifier);
      tb.OnReconcileError = reconcile;
    }
  } restaura{tb, anteriorNotifier, anteriorReconcile};

  for (size_t l = static_cast<size_t>(cabecalho + 1); cabecalho >= 0 && l < aba.linhas.size(); ++l) {
    const auto& linha = aba.linhas[l];
    if (LinhaVazia(linha)) continue;
    ++resumo.lidas;
    // Changes pending before this row; the clean-up below compares against this to know whether
    // the row added one.
    const size_t pendentes = tb.ChangeCount();
    erroEnvio.clear();
    captura->Toma();
    std::string motivo;
    bool gravou = false;
    try {
      tb.Append();
      motivo = PreencheRegistro(tb, linha, campos, titulos);
      if (motivo.empty()) gravou = tb.Grava();
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    // The most specific reason wins: a refused cell or an exception, then the send error, then a
    // captured box, then a general text. The send error counts even when Grava returned true.
    if (motivo.empty()) motivo = erroEnvio;
    if (motivo.empty() && !gravou) motivo = captura->Toma();
    // Posted but not sent without a text (a duplicate key the wrapper tried
    // to renumber): the wrapper logged the database's message.
    if (motivo.empty() && !gravou)
      motivo = tb.EnvioRecusado() ? "o banco de dados recusou o registro (detalhes no log)" : "registro recusado";
    if (!motivo.empty()) {
      // Nothing of the row stays: the record being inserted, or the row
      // posted whose send failed.
      try {
        if (tb.State() != DataSetState::dsBrowse) tb.Cancel();
        // Reverts only when the count grew and the current row is an inserted one, so changes that
        // were pending earlier are left alone.
        if (tb.ChangeCount() > pendentes && tb.UpdateStatus() == RowState::rsInserted) tb.Revert(tb.CurrentRow());
      } catch (const std::exception& e) {
        motivo += " (" + std::string(e.what()) + ")";
      }
      resumo.rejeitadas.push_back({static_cast<int>(l + 1), motivo});
      continue;
    }
    ++resumo.gravadas;
  }
  return resumo;
}

std::string TextoResumo(const ResumoImportacao& r) {
  std::string t = "Linhas lidas: " + std::to_string(r.lidas) + ", gravadas: " + std::to_string(r.gravadas) +
                  ", rejeitadas: " + std::to_string(r.rejeitadas.size());
  for (const RejeicaoImportacao& j : r.rejeitadas) t += "\nLinha " + std::to_string(j.linha) + ": " + j.motivo;
  return t;
}

}  // namespace vyn::ui
