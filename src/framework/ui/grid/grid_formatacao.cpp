/*
 * Colours a grid's rows by rules that compare one field's value with a typed text, and lets the
 * user edit those rules. Painting goes from the delegate's initStyleOption through RegraDaLinha to
 * the view's TRegrasPreparadas, which keeps parsed values and field places between cells, and ends
 * in Atende, the comparison RegraAtende shares. The dialog turns rules into lines of text and
 * back, and GerenciaFormatacaoCondicional hands them to the view after the whole table has been
 * read without error. The JSON pair carries the same rules to and from storage and drops entries
 * whose comparison is unknown.
 */
#include "framework/ui/grid/grid_formatacao.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// Atende tests these same texts one by one and answers false for others, so a new comparison has
// to be added in both places.
constexpr std::array<const char*, 7> kComparacoes = {"=", "<>", ">", ">=", "<", "<=", "contém"};

// Cells show decimals with the regional comma; rules may be typed either way.
bool Numero(QString texto, double& n) {
  // An empty text is no number, so an empty rule value is compared as text and "=" with it meets
  // null cells.
  if (texto.isEmpty()) return false;
  // "3,5" and "3.5" both give 3.5, but "1.234,5" becomes "1.234.5", which does not parse and falls
  // back to text comparison.
  texto.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  n = texto.toDouble(&ok);  // C locale whatever the process's is
  return ok;
}

// An invalid colour becomes an empty text, which QColor reads back as invalid: "unchanged"
// survives both the JSON and the dialog.
QString Cor(const QColor& c) { return c.isValid() ? c.name() : QString(); }

}  // namespace

bool ComparacaoValida(const std::string& comparacao) {
  for (const char* c : kComparacoes)
    if (comparacao == c) return true;
  return false;
}

namespace {

bool Atende(const std::string& op, const QString& valorRegra, bool regraNumerica, double numeroRegra,
            const Value& valor) {
  // A null value takes part as empty text: it never parses as a number and sorts before a rule
  // value that is not empty.
  const QString texto = valor.IsNull() ? QString() : QString::fromStdString(valor.AsString());
  // Tested before the ordering because it looks at text even when both sides are numbers: 105
  // contains "10".
  if (op == "contém") return texto.contains(valorRegra, Qt::CaseInsensitive);
  double a = 0;
  int ordem;
  // Both sides must be numbers to compare as such: 10 against a rule of 9 gives 1, while as text
  // "10" would come before "9". If either fails to parse, the text order decides.
  if (regraNumerica && Numero(texto, a))
    ordem = a < numeroRegra ? -1 : (a > numeroRegra ? 1 : 0);
  else
    ordem = texto.compare(valorRegra, Qt::CaseInsensitive);
  if (op == "=") return ordem == 0;
  if (op == "<>") return ordem != 0;
  if (op == ">") return ordem > 0;
  if (op == ">=") return ordem >= 0;
  if (op == "<") return ordem < 0;
  if (op == "<=") return ordem <= 0;
  return false;
}

}  // namespace

// Parses the rule's value on each call, which suits a single test; painting goes through
// TRegrasPreparadas instead.
bool RegraAtende(const TRegraFormatacao& regra, const Value& valor) {
  const QString valorRegra = QString::fromStdString(regra.valor);
  double b = 0;
  const bool numerica = Numero(valorRegra, b);
  return Atende(regra.comparacao, valorRegra, numerica, b, valor);
}

// Entry i here belongs to rule i of the vector. The field's place stays at SIZE_MAX, since the
// dataset is not known yet; DaLinha finds it on first use.
void TRegrasPreparadas::Prepara(const std::vector<TRegraFormatacao>& regras) {
  preparadas_.clear();
  for (const TRegraFormatacao& r : regras) {
    Preparada p;
    p.valor = QString::fromStdString(r.valor);
    p.numerica = Numero(p.valor, p.numero);
    preparadas_.push_back(std::move(p));
  }
  prontas_ = true;
  ++preparos_;
}

const TRegraFormatacao* TRegrasPreparadas::DaLinha(const std::vector<TRegraFormatacao>& regras, DataSet& dados,
                                                   size_t registro) {
  // The size check catches added or removed rules, but a rule edited in place keeps the size and
  // needs Invalida to be seen.
  if (!prontas_ || preparadas_.size() != regras.size()) Prepara(regras);
  for (size_t i = 0; i < regras.size(); ++i) {
    Preparada& p = preparadas_[i];
    // New data may bring other fields: the place is found again when the
    // field there is not the one found last.
    if (p.campo >= dados.FieldCount() || dados.FieldAt(p.campo).Name() != p.nome) {
      // SIZE_MAX also lands here, being past any field count, so a column not found is looked for
      // again at the next call and is picked up once the data has it. The name kept is the field's
      // own, the one the check above compares.
      p.campo = SIZE_MAX;
      if (const Field* f = dados.FindField(regras[i].campo))
        for (size_t c = 0; c < dados.FieldCount() && p.campo == SIZE_MAX; ++c)
          if (&dados.FieldAt(c) == f) p.campo = c, p.nome = f->Name();
    }
    // A rule whose column the data lacks is skipped and the later rules still get their turn.
    if (p.campo == SIZE_MAX) continue;
    if (Atende(regras[i].comparacao, p.valor, p.numerica, p.numero,
               dados.RecordValue(registro, dados.FieldAt(p.campo))))
      return &regras[i];
  }
  // The pointer returned above points into `regras`, so it holds only until that vector changes.
  return nullptr;
}

QJsonArray RegrasParaJson(const std::vector<TRegraFormatacao>& regras) {
  QJsonArray r;
  for (const TRegraFormatacao& g : regras)
    r.append(QJsonObject{{"campo", QString::fromStdString(g.campo)},
                         {"comparacao", QString::fromStdString(g.comparacao)},
                         {"valor", QString::fromStdString(g.valor)},
                         {"fundo", Cor(g.fundo)},
                         {"fonte", Cor(g.fonte)}});
  return r;
}

// An entry that is no object, or lacks the comparison, reads as an empty comparison and is dropped
// like an unknown one; the other entries are kept.
std::vector<TRegraFormatacao> RegrasDeJson(const QJsonArray& json) {
  std::vector<TRegraFormatacao> r;
  for (const QJsonValue& v : json) {
    const QJsonObject o = v.toObject();
    TRegraFormatacao g{o["campo"].toString().toStdString(), o["comparacao"].toString().toStdString(),
                       o["valor"].toString().toStdString(), QColor(o["fundo"].toString()),
                       QColor(o["fonte"].toString())};
    if (ComparacaoValida(g.comparacao)) r.push_back(std::move(g));
  }
  return r;
}

TDelegateFormatacao::TDelegateFormatacao(TcxGridDBTableView& view) : QStyledItemDelegate(&view), view_(view) {}

void TDelegateFormatacao::initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const {
  // The base fills in the defaults first, so the icon and the rule's colours are laid over them
  // and not overwritten.
  QStyledItemDelegate::initStyleOption(opcao, indice);
  AplicaIconeErro(view_, indice, *opcao);
  // Rules are tested against dataset records, so the index shown is first mapped to the model's;
  // one without a counterpart keeps the plain look.
  const QModelIndex doModelo = view_.ParaModelo(indice);
  if (!doModelo.isValid()) return;
  const TRegraFormatacao* regra = RegraDaLinha(view_, static_cast<size_t>(doModelo.row()));
  if (!regra) return;
  if (regra->fundo.isValid()) opcao->backgroundBrush = regra->fundo;
  if (regra->fonte.isValid()) opcao->palette.setColor(QPalette::Text, regra->fonte);
}

const TRegraFormatacao* RegraDaLinha(TcxGridDBTableView& view, size_t registro) {
  DataSet* dados = view.Modelo().Dados();
  // The record bound matters because the view may ask for a row the dataset no longer has.
  if (!dados || !dados->Active() || registro >= dados->RecordCount() || view.RegrasFormatacao().empty()) return nullptr;
  return view.RegrasPreparadas().DaLinha(view.RegrasFormatacao(), *dados, registro);
}

void TDelegateFormatacao::paint(QPainter* pintor, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const {
  // Group levels belong to the view's current model; an index of another model counts as having
  // none.
  const int nivel = indice.model() == view_.model() ? view_.Agrupador().Nivel(indice.row()) : -1;
  if (nivel <= 0) return QStyledItemDelegate::paint(pintor, opcao, indice);
  QStyleOptionViewItem recuada = opcao;
  // Only the extra width over level 0 is added, so level 0 headers start where ordinary cells do.
  // The option is const, hence the copy.
  recuada.rect.setLeft(opcao.rect.left() + TGridAgrupamento::LarguraMarca(nivel) - TGridAgrupamento::LarguraMarca(0));
  QStyledItemDelegate::paint(pintor, recuada, indice);
}

bool TDelegateFormatacao::helpEvent(QHelpEvent* evento, QAbstractItemView* view, const QStyleOptionViewItem& opcao,
                                    const QModelIndex& indice) {
  if (evento->type() == QEvent::ToolTip)
    if (const std::optional<std::string> erro = ErroDaCelula(view_, indice)) {
      QToolTip::showText(evento->globalPos(), QString::fromStdString(*erro), view);
      // True ends the event here; otherwise the base would go on to its own tip.
      return true;
    }
  return QStyledItemDelegate::helpEvent(evento, view, opcao, indice);
}

TFMFormatacaoCondicional::TFMFormatacaoCondicional(TcxGridDBTableView& view) : QDialog(&view) {
  setWindowTitle(QStringLiteral("Formatação Condicional"));
  auto* raiz = new QVBoxLayout(this);
  Regras = new QTableWidget(0, 5, this);
  Regras->setHorizontalHeaderLabels({QStringLiteral("Coluna"), QStringLiteral("Comparação"), QStringLiteral("Valor"),
                                     QStringLiteral("Fundo"), QStringLiteral("Fonte")});
  // Every column in view at the window's size.
  Regras->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  Regras->horizontalHeader()->setMinimumSectionSize(90);
  raiz->addWidget(Regras);
  resize(640, 320);
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* nova = botoes->addButton(QStringLiteral("Adicionar"), QDialogButtonBox::ActionRole);
  QPushButton* remove = botoes->addButton(QStringLiteral("Remover"), QDialogButtonBox::ActionRole);
  // An empty rule still brings the default "=", so a new line starts with its comparison filled
  // in. ActionRole buttons leave the dialog open.
  connect(nova, &QPushButton::clicked, this, [this] { Adiciona({}); });
  connect(remove, &QPushButton::clicked, this, [this] { Regras->removeRow(Regras->currentRow()); });
  connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
  raiz->addWidget(botoes);
  for (const TRegraFormatacao& r : view.RegrasFormatacao()) Adiciona(r);
}

void TFMFormatacaoCondicional::Adiciona(const TRegraFormatacao& regra) {
  const int l = Regras->rowCount();
  Regras->insertRow(l);
  // The order of these texts is the column order Le reads by number: 0 column, 1 comparison, 2
  // value, 3 background, 4 font.
  const QStringList textos = {QString::fromStdString(regra.campo), QString::fromStdString(regra.comparacao),
                              QString::fromStdString(regra.valor), Cor(regra.fundo), Cor(regra.fonte)};
  for (int c = 0; c < textos.size(); ++c) Regras->setItem(l, c, new QTableWidgetItem(textos[c]));
}

// Stops at the first bad line, when `regras` already holds the good lines before it, so a caller
// must not use them after false.
bool TFMFormatacaoCondicional::Le(std::vector<TRegraFormatacao>& regras, std::string& erro) const {
  regras.clear();
  const auto texto = [this](int l, int c) {
    const QTableWidgetItem* i = Regras->item(l, c);
    return i ? i->text().trimmed() : QString();
  };
  for (int l = 0; l < Regras->rowCount(); ++l) {
    TRegraFormatacao r{texto(l, 0).toStdString(), texto(l, 1).toStdString(), texto(l, 2).toStdString(),
                       QColor(texto(l, 3)), QColor(texto(l, 4))};
    const std::string linha = "linha " + std::to_string(l + 1) + ": ";
    // The comma sets the message and then returns false. Lines are counted from 1: a blank column
    // in row 0 gives "linha 1: coluna em branco".
    if (r.campo.empty()) return erro = linha + "coluna em branco", false;
    if (!ComparacaoValida(r.comparacao)) return erro = linha + "comparação inválida " + r.comparacao, false;
    // A blank colour cell means unchanged; a filled one that QColor cannot read is an error.
    if ((!texto(l, 3).isEmpty() && !r.fundo.isValid()) || (!texto(l, 4).isEmpty() && !r.fonte.isValid()))
      return erro = linha + "cor inválida", false;
    regras.push_back(std::move(r));
  }
  return true;
}

void GerenciaFormatacaoCondicional(TcxGridDBTableView& view,
                                   const std::function<int(TFMFormatacaoCondicional&)>& mostra) {
  TFMFormatacaoCondicional form(view);
  if ((mostra ? mostra(form) : form.exec()) != QDialog::Accepted) return;
  std::vector<TRegraFormatacao> regras;
  std::string erro;
  // One bad line leaves the view's rules as they were, since they are replaced only after a full
  // read.
  if (!form.Le(regras, erro)) {
    util::MsgInfo("Erro: " + erro, 396, 860);
    return;
  }
  view.SetRegrasFormatacao(std::move(regras));
}

}  // namespace vyn::ui
