/*
 * Runs a line edit whose typed code is looked up in a database table. ConstroiTabelas opens a
 * company table and a lookup table on first need; leaving the edit or posting the record writes
 * the text through vinculo_ and has VerificaCodigo position the lookup table, from whose current
 * record AtualizaRetornos fills the return controls. The button goes through PesquisaBotao
 * instead, and TomaCodigo stores the code chosen. The flags verificando_ and saindo_ stop a
 * running check or leave from starting another, and naoVerificado_ remembers a check that ended in
 * an error. Connection and table name must be set before the tables can be built.
 */
#include "framework/ui/controls/tb_custom.h"

#include <QKeyEvent>

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/globais_ui.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {
namespace {

constexpr int kAltura = 396, kLargura = 860;

constexpr char kDuplicado[] =
    "\"Número da Peça no Fabricante\" ou \"Referência\" cadastrado em duplicidade. Acesse a pesquisa para "
    "selecionar o correto";
constexpr char kSemCodigoRetorno[] =
    "Caro usuario.\rFavor avisar os programadores do aparecimento desta menssagem.\r\rNão foi colocado "
    "\"código de retorno\"";

bool Contem(const std::string& texto, const char* parte) { return texto.find(parte) != std::string::npos; }

// The hourglass while the internal tables are read.
class CursorAmpulheta {
 public:
  // A process without a QApplication has no cursor to change. The answer is kept in ativo_ so that
  // the destructor restores exactly when the constructor set one; Qt stacks override cursors, and
  // an unmatched call would disturb an outer one.
  CursorAmpulheta() : ativo_(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    if (ativo_) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  }
  ~CursorAmpulheta() {
    if (ativo_) QApplication::restoreOverrideCursor();
  }
  // A copy would restore the cursor a second time when destroyed.
  CursorAmpulheta(const CursorAmpulheta&) = delete;
  CursorAmpulheta& operator=(const CursorAmpulheta&) = delete;

 private:
  bool ativo_;
};

// The framework's search image, else the dialog button's ellipsis.
QIcon IconeBotao() {
  const QIcon imagem = ImagemFramework(util::Globais().XImgPesquisa);
  if (!imagem.isNull()) return imagem;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter pintor(&pixmap);
  pintor.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("..."));
  return QIcon(pixmap);
}

// ";"-lists split, trimmed and upper-cased, blanks and repeats dropped,
// joined with ",".
std::string CamposDePesquisa(const std::vector<std::string>& listas) {
  std::vector<std::string> nomes;
  for (const std::string& lista : listas) {
    size_t inicio = 0;
    // The last piece has no ";" after it, so fim becomes the list's size and inicio ends one past
    // it, which stops the loop. "codigo; nome;;CODIGO" gives "CODIGO,NOME": the blank piece and
    // the repeated name are dropped.
    while (inicio <= lista.size()) {
      const size_t fim = std::min(lista.find(';', inicio), lista.size());
      const std::string nome = UpperCase(Trim(lista.substr(inicio, fim - inicio)));
      if (!nome.empty() && std::find(nomes.begin(), nomes.end(), nome) == nomes.end()) nomes.push_back(nome);
      inicio = fim + 1;
    }
  }
  std::string campos;
  for (const std::string& nome : nomes) campos += (campos.empty() ? "" : ",") + nome;
  return campos;
}

bool EmEdicao(DataSetState estado) { return estado == DataSetState::dsEdit || estado == DataSetState::dsInsert; }

// Focus that moves between the screen's controls: a box or a popup taking
// the focus for a moment neither leaves nor enters the edit.
bool MudancaNaTela(Qt::FocusReason motivo) {
  return motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason;
}

}  // namespace

TTBCustom::TTBCustom(QWidget* parent) : QLineEdit(parent), vinculo_("TTBCustom") {
  botao_ = addAction(IconeBotao(), QLineEdit::TrailingPosition);
  // Exceptions are stopped inside the slot because Qt does not support them passing through its
  // signal delivery.
  QObject::connect(botao_, &QAction::triggered, this, [this] {
    try {
      DropDown();
    } catch (const std::exception& e) {
      Registra(e.what());
    }
  });
  // The link calls back into the edit: changed data refreshes the text, and a record about to be
  // posted first goes through GravaAntesDoPost, which can abort the post.
  vinculo_.aoMudarDados = [this] { MostraCampo(); };
  vinculo_.aoGravarRegistro = [this] { GravaAntesDoPost(); };
}

TTBCustom::~TTBCustom() = default;

void TTBCustom::Loaded() { setFrame(true); }

void TTBCustom::Ajusta() {
  setFrame(true);
  if (parentWidget()) setFont(parentWidget()->font());
}

void TTBCustom::CriaTabela() {
  if (!xtb_ && !tbEmpresa_) ConstroiTabelas(XNomeTabela);
}

// ---- properties ---------------------------------------------------------------

void TTBCustom::SetConnection(data::TConnection* connection) {
  XSQLConnection = data::XConexaoPadrao() ? data::XConexaoPadrao() : connection;
  if (FPesquisa) FPesquisa->_Connection = XSQLConnection;
}

void TTBCustom::Set_UserCaption1(const std::string& caption) { XUserCaption1 = AnsiUpperCase(caption); }

void TTBCustom::Set_UserCaption2(const std::string& caption) { XUserCaption2 = AnsiUpperCase(caption); }

void TTBCustom::Set_NomeTabela(const std::string& nome) { ConstroiTabelas(nome); }

void TTBCustom::SetNomeEmpresa(int codigo) {
  XcodigoEmpresa = codigo;
  // The code is remembered even when the company table cannot be moved yet; PesquisaBotao falls
  // back on it when no _TBEmpresa is set. Code 0 leaves the table on the company it had.
  if (codigo == 0 || XNomeTabela.empty() || !XSQLConnection || !tbEmpresa_) return;
  tbEmpresa_->Close();
  // A number of ours, not typed text.
  tbEmpresa_->SetSqlFilter("codigo = " + std::to_string(codigo));
  tbEmpresa_->SetSqlFiltered(true);
  tbEmpresa_->Open();
}

void TTBCustom::Set_CampoRetorno(std::string campo) {
  if (xtb_ && xtb_->Active()) xtb_->Refresh();
  XCampoRetorno = std::move(campo);
}

void TTBCustom::Set_CampoRetorno2(std::string campo) {
  if (xtb_ && xtb_->Active()) xtb_->Refresh();
  XCampoRetorno2 = std::move(campo);
}

void TTBCustom::Set_IndiceTabelaPesquisa(const std::string& indice) {
  XIndiceTabelaPesquisa = indice.empty() ? "Cod_empresa;codigo" : indice;
  // This opens a closed lookup table but does not hand it the new index. The index reaches the
  // table in ConstroiTabelas, or in PesquisaBotao before a search without a component.
  if (!xtb_ || xtb_->TableName().empty() || xtb_->Active()) return;
  try {
    xtb_->Open();
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

void TTBCustom::Set_TBEmpresa(data::TTB* empresa) {
  XTBEmpresaPro = empresa;
  if (FPesquisa) FPesquisa->_TBEmpresa = empresa;
}

void TTBCustom::Set_Pesquisa(TPesquisa* pesquisa) {
  FPesquisa = pesquisa;
  if (FPesquisa && XSQLConnection) FPesquisa->_Connection = XSQLConnection;
}

void TTBCustom::Set_ObjetoRetorno(QWidget* controle) { FObjetoRetorno = PreparaRetorno(controle); }

void TTBCustom::Set_ObjetoRetorno2(QWidget* controle) { FObjetoRetorno2 = PreparaRetorno(controle); }

void TTBCustom::Set_Mensagem(const std::string& mensagem) {
  FMensagem = Trim(mensagem).empty() ? std::string(kCodigoNaoEncontrado) : mensagem;
}

// ---- internal tables ----------------------------------------------------------

void TTBCustom::ConstroiTabelas(const std::string& nome) {
  // Once the lookup table exists the call does nothing, so a later table name neither replaces the
  // table nor changes XNomeTabela.
  if (xtb_) return;
  const CursorAmpulheta cursor;
  std::string tabela = UpperCase(nome);
  // Stored before the connection test, so that a name set too early is still there when CriaTabela
  // or the next focus change tries to build.
  XNomeTabela = tabela;
  if (!XSQLConnection) return;
  // Names of the old file-based tables.
  if (Contem(tabela, ".ADT.DB")) tabela.resize(tabela.size() - 7);
  // The name is already in upper case here. "tcliente.adt" loses 4 characters and becomes
  // "TCLIENTE"; "tcliente.adt.db" has lost 7 in the step above and no longer matches this test.
  if (Contem(tabela, ".ADT")) tabela.resize(tabela.size() - 4);
  XNomeTabela = tabela;
  if (tabela.empty()) return;
  if (Contem(tabela, ".DB")) tabela.resize(tabela.size() - 3);
  XNomeTabela = tabela;

  // Both tables are prepared in local pointers and moved to the members at the end. If an Open or
  // a setting throws, the members stay empty and a later call can try again.
  auto empresa = std::make_unique<data::TTB>();
  empresa->SetConnection(XSQLConnection);
  empresa->DataBaseName = "SISTEMA";
  empresa->SetTableName("TEMPRESA");
  empresa->Set_CamposSlq("codigo,nome");
  empresa->_IgnoraDoBeforeOpen = true;
  empresa->SetIndexFieldNamesTB("codigo");
  empresa->Open();

  auto tb = std::make_unique<data::TTB>();
  tb->SetConnection(XSQLConnection);
  tb->DataBaseName = "sistema";
  tb->SetTableName(tabela);
  // The return field names are read at this moment, so they must be set before the table is built
  // if they are to be in its list of additional fields.
  tb->_CamposAdicionaisParaPesquisa = CamposDePesquisa({FCamposAdicionaisXTbPesquisa, XCampoRetorno, XCampoRetorno2});
  tb->SetIndexFieldNamesTB(XIndiceTabelaPesquisa.empty() ? "cod_empresa;codigo" : XIndiceTabelaPesquisa);
  tb->TabelaVazia();
  tb->UserCaption1 = XUserCaption1;
  tb->UserCaption2 = XUserCaption2;
  tb->UserButtom1 = UserButtom1;
  tb->UserButtom2 = UserButtom2;

  tbEmpresa_ = std::move(empresa);
  DsEmpresa.DataSet = tbEmpresa_.get();
  xtb_ = std::move(tb);
}

// ---- entering and leaving ---------------------------------------------------

void TTBCustom::ConstroiSeFaltam() {
  try {
    if (!xtb_) ConstroiTabelas(XNomeTabela);
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

void TTBCustom::DoEnter() {
  ConstroiSeFaltam();
  // Copied on each entry, so captions and button handlers changed since the last one are picked
  // up, and a component that serves several edits carries those of the edit just entered.
  if (FPesquisa) CopiaBotoes(*FPesquisa);
  // Reset on entering and after a completed leave, so a true value lasts only from a successful
  // button search to the next such focus change.
  PesquisaOK = false;
  CorAoEntrar(*this, vinculo_);
}

bool TTBCustom::Verifica(const std::string& texto) const {
  // Blank text is not looked up even when the code is obligatory. Other text is checked if the
  // code is obligatory or the search component is one for products.
  return !Trim(texto).empty() && (xObrigatorio || PesquisaDeProduto());
}

void TTBCustom::DoExit() {
  // The check shows message boxes and changes the field; a leave caused by that must not begin a
  // second check.
  if (verificando_) return;
  std::string mensagem = FMensagem;
  ConstroiSeFaltam();
  const std::string texto = text().toStdString();
  // A failed check skips the leaving colour and the final refresh. For a code not found,
  // VerificaCodigo has by then updated the return controls and queued the focus to come back.
  if (Verifica(texto) && !VerificaUmaVez(texto, mensagem)) return;
  PesquisaOK = false;
  CorAoSair(*this, vinculo_, isReadOnly());
  AtualizaRetornos();
}

void TTBCustom::MostraRetornos() {
  if (verificando_) return;
  const std::string texto = text().toStdString();
  // Held while the table moves, so that a leave or a post set off meanwhile returns at once. The
  // catch below does not leave the method, so the flag is cleared after a failure too.
  verificando_ = true;
  try {
    ConstroiSeFaltam();
    // VerificaCodigo needs a message argument, but with soMostra it returns before showing it.
    std::string mensagem;
    if (xtb_ && !Trim(texto).empty()) VerificaCodigo(texto, mensagem, true);
  } catch (const std::exception& e) {
    Registra(e.what());
  }
  verificando_ = false;
  AtualizaRetornos();
}

void TTBCustom::GravaAntesDoPost() {
  // A code whose check failed is checked again wherever the focus is.
  if (verificando_ || (!hasFocus() && !naoVerificado_) || !vinculo_.Campo()) return;
  const std::string texto = text().toStdString();
  // Text equal to the field's value means nothing is pending: with "15" in both, the post goes on,
  // while "16" typed over it is written and checked. After a check that ended in an error, equal
  // text is checked as well.
  if (!naoVerificado_ && texto == vinculo_.Valor().AsString()) return;
  GravaTexto();
  if (!Verifica(texto)) {
    naoVerificado_ = false;  // nothing to check
    return;
  }
  std::string mensagem = FMensagem;
  // The code typed is not there: the record waits for a correction.
  if (!VerificaUmaVez(texto, mensagem)) throw DataSetAbort();
}

bool TTBCustom::VerificaUmaVez(const std::string& texto, std::string& mensagem) {
  verificando_ = true;
  bool achou = false;
  // Cleared before the check and set again only by an exception, so a code that was looked up and
  // not found does not count as unchecked.
  naoVerificado_ = false;
  try {
    achou = VerificaCodigo(texto, mensagem);
  } catch (const std::exception& e) {
    // A code nobody could check is no code found: the record waits.
    naoVerificado_ = true;
    Registra(e.what());
    util::MsgInfo(kSemCodigoRetorno, kAltura, kLargura);
  }
  verificando_ = false;
  return achou;
}

bool TTBCustom::PesquisaDeProduto() const {
  // A null FPesquisa makes the cast null and the answer false. It depends on the component held,
  // not on the table name, so "TPRODUTO" alone does not enable the extra product lookups.
  const auto* geral = dynamic_cast<const TPesquisaGeral*>(FPesquisa);
  return geral && geral->TipoTelaPesquisa == TTTelaPesquisa::tpProduto;
}

// Searches by the return field first and, for products, by two more fields. A record found stays
// current in xtb_, which is where AtualizaRetornos reads it; the result then goes to the bound
// field, or the user is told and the entry is cleared.
bool TTBCustom::VerificaCodigo(const std::string& texto, std::string& mensagem, bool soMostra) {
  // The callers catch this: VerificaUmaVez shows a box and marks the code unchecked,
  // MostraRetornos just logs it.
  if (!xtb_) throw std::runtime_error("sem tabela de pesquisa (" + XNomeTabela + ")");
  data::TTB& tb = *xtb_;
  std::string base;
  data::Params empresa;
  // Only a table with this field is restricted to one company. Without a company table to read the
  // code from, the search is refused instead of running over the records of all companies.
  if (tb.FindField("cod_empresa")) {
    if (!XTBEmpresaPro) {
      if (soMostra) return false;
      util::MsgInfo("Propriedade _TBEmpresa do TTBCustom \"" + objectName().toStdString() + "\" está vazia!", kAltura,
                    kLargura);
      return false;
    }
    base = "(cod_empresa = :XEMPRESA)";
    empresa.Set("XEMPRESA", XTBEmpresaPro->FieldByName("codigo").AsValue());
  }
  // The screen's own condition stays in _Filtro2 and applies to every try.
  const auto procura = [&](const std::string& condicao, data::Params params) {
    for (const data::Params::Entry& p : empresa.Entries()) params.Set(p.name, p.value);
    return tb.PosicionaTB(base.empty() ? condicao : base + " and " + condicao, params, true);
  };
  tb.FieldByName(XCampoRetorno);  // an empty or unknown name is the programmers' to fix
  // The condition first: it is what fills `codigo`.
  data::Params codigo;
  const std::string porCodigo = tb.ComparacaoDaChave(XCampoRetorno, "XCODIGO", texto, codigo);
  bool achou = procura(porCodigo, codigo);
  if (!achou && PesquisaDeProduto()) {
    bool duplicado = false;
    // Typing "ab-1" compares both fields with "AB-1", the first before the second. A single match
    // is accepted and ends the search; several matches set duplicado and the next field is still
    // tried, so the duplicate message is used only when neither field gives exactly one record.
    for (const char* campo : {"codigo_na_fabrica", "referencia"}) {
      if (achou || !tb.FindField(campo)) continue;
      const bool algum =
          procura(std::string("upper(") + campo + ") = :XCHAVE", data::Params{{"XCHAVE", Value(AnsiUpperCase(texto))}});
      achou = algum && tb.RecordCount() == 1;
      duplicado = duplicado || (algum && tb.RecordCount() > 1);
    }
    if (!achou && duplicado) mensagem = kDuplicado;
  }
  // A statement that failed leaves the table reopened without the condition.
  if (!achou && !tb.IsEmpty()) tb.TabelaVazia();

  DataSet* dados = vinculo_.Dados();
  // A display-only call ends here, before the boxes, the write to the field and the focus change.
  if (soMostra) return achou;
  if (!achou) {
    AtualizaRetornos();
    util::MsgInfo(mensagem, kAltura, kLargura);
    // The field is cleared only while the record is being edited, inserted or used as a search
    // key. With a dataset in another state, such as browsing, field and text stay as they are.
    if (dados && (EmEdicao(dados->State()) || dados->State() == DataSetState::dsSetKey)) {
      // The controls are told; this edit is not checked again for it.
      try {
        if (Field* campo = vinculo_.Campo()) campo->Clear();
      } catch (const std::exception& e) {
        Registra(e.what());
      }
    } else if (!dados) {
      setText(QString());
    }
    // Repeated because the entry may be blank by now, and blank text empties the return controls
    // without reading the table.
    AtualizaRetornos();
    // The focus stays for a correction (a click elsewhere moved it on).
    QTimer::singleShot(0, this, [this] { VoltaOFoco(*this); });
    return false;
  }
  if (dados && EmEdicao(dados->State())) {
    // The code is taken from the record, not from the typing: a product found by its reference
    // "AB-1" leaves its own code in the field.
    const std::string valor = tb.FieldByName(XCampoRetorno).AsString();
    if (vinculo_.Grava(Value(valor)))
      MostraCampo();
    else
      setText(QString::fromStdString(valor));
  }
  return true;
}

// ---- the button ---------------------------------------------------------------

void TTBCustom::DropDown() {
  try {
    PesquisaBotao();
  } catch (const std::exception& e) {
    Registra(e.what());
    util::MsgInfo(e.what(), kAltura, kLargura);
  }
}

void TTBCustom::CopiaBotoes(TPesquisa& pesquisa) const {
  pesquisa.UserCaption1 = XUserCaption1;
  pesquisa.UserCaption2 = XUserCaption2;
  pesquisa.UserButtom1 = UserButtom1;
  pesquisa.UserButtom2 = UserButtom2;
}

void TTBCustom::PesquisaBotao() {
  if (isReadOnly()) return;
  if (FPesquisa) FPesquisa->_NomePesquisa.clear();
  // Called directly and not through ConstroiSeFaltam, so a failure reaches DropDown and is shown
  // to the user as well as logged.
  if (!xtb_) ConstroiTabelas(XNomeTabela);
  // Owns a product search made for this click alone; pesquisa merely points to it, and it is
  // destroyed when the method returns.
  std::unique_ptr<TPesquisaGeral> temporaria;
  TPesquisa* pesquisa = FPesquisa;
  if (pesquisa) {
    CopiaBotoes(*pesquisa);
  } else if (XNomeTabela == "TPRODUTO") {
    temporaria = CriaPesquisaJUV(TTTelaPesquisa::tpProduto, xtb_.get());
    if (!temporaria) {
      Registra("a pesquisa de produtos não está instalada: o botão não pesquisa");
      return;
    }
    temporaria->_TBEmpresa = XTBEmpresaPro;
    pesquisa = temporaria.get();
  }
  // A browsed record is put into edit state before the search, so that the chosen code can be
  // written. If the source does not allow automatic editing, the button does nothing.
  if (DataSet* dados = vinculo_.DataSource() ? vinculo_.Dados() : nullptr;
      dados && dados->State() == DataSetState::dsBrowse) {
    if (!vinculo_.DataSource()->AutoEdit) return;
    dados->Edit();
  }
  const auto codigoDaEmpresa = [this] { return static_cast<int>(XTBEmpresaPro->FieldByName("codigo").AsInteger()); };
  if (XTBEmpresaPro) SetNomeEmpresa(codigoDaEmpresa());
  // Runs before the return field and _Filtro2 are read, so the handler can still set both for this
  // search; "codigo" is taken only if the name is empty afterwards.
  if (OnInitDialog) OnInitDialog(*this);
  if (XCampoRetorno.empty()) Set_CampoRetorno("codigo");
  if (xtb_) xtb_->_TTBPesquisa = xtb_.get();
  const int empresa = XTBEmpresaPro ? codigoDaEmpresa() : XcodigoEmpresa;

  if (!XNomeTabela.empty() && xtb_) {
    data::TTB& tb = *xtb_;
    if (pesquisa) {
      // The component borrows the table during Executa. The pointer is taken back on the normal
      // path and on an exception, so the component does not keep a pointer to a table that this
      // edit owns and destroys.
      pesquisa->_TTBPesquisa = &tb;
      pesquisa->xFiltro2 = tb._Filtro2;
      pesquisa->_TrazerFiltrado = FTrazerPesquisaFiltrada;
      std::string chave;
      try {
        chave = pesquisa->Executa();
        // A blank key means nothing was chosen: the table is not moved, PesquisaOK becomes false
        // and the field keeps its code.
        if (!Trim(chave).empty()) {
          // Positioning by key takes the filter slot for the moment.
          const std::string filtro2 = tb._Filtro2;
          const data::Params params2 = tb._Filtro2Params;
          tb.Posiciona(chave);
          tb._Filtro2 = filtro2, tb._Filtro2Params = params2;
        }
      } catch (...) {
        pesquisa->_TTBPesquisa = nullptr;
        throw;
      }
      pesquisa->_TTBPesquisa = nullptr;
      PesquisaOK = !Trim(chave).empty();
      if (PesquisaOK) TomaCodigo();
    } else {
      tb._TrazerPesquisaFiltrada = FTrazerPesquisaFiltrada;
      if (!XIndiceTabelaPesquisa.empty()) tb.SetIndexFieldNamesTB(XIndiceTabelaPesquisa);
      // With neither a company table nor a company code set, empresa is 0 and the search runs for
      // company 1.
      PesquisaOK = tb.Pesquisa("", empresa == 0 ? 1 : empresa);
      if (PesquisaOK) TomaCodigo();
    }
  }

  // Also called after a search without a choice, with false. The chosen code is already in the
  // field or the edit, but XRetorno and XRetorno2 are assigned only below and still hold the
  // earlier values here.
  if (CloseUp) CloseUp(*this, PesquisaOK);
  if (xtb_) {
    xtb_->Refresh();
    XRetorno = xtb_->FieldByName(XCampoRetorno).AsString();
    if (!XCampoRetorno2.empty()) XRetorno2 = xtb_->FieldByName(XCampoRetorno2).AsString();
    xtb_->Refresh();
  }
  AtualizaRetornos();
}

void TTBCustom::TomaCodigo() {
  const std::string codigo = xtb_->FieldByName(XCampoRetorno).AsString();
  if (vinculo_.DataSource()) {
    // When the bound field refuses the code, the text stays as it was. The code goes straight into
    // the edit only if there is no data source.
    if (vinculo_.Grava(Value(codigo))) MostraCampo();
  } else {
    setText(QString::fromStdString(codigo));
  }
}

// ---- return controls ----------------------------------------------------------

void TTBCustom::AtualizaRetornos() {
  // Blank text empties the return controls. Other text without a lookup table leaves them as they
  // are, since there is no record to read.
  const bool vazio = Trim(text().toStdString()).empty();
  const auto poe = [&](QWidget* controle, const std::string& campo) {
    if (!controle) return;
    QString valor;
    if (!vazio) {
      if (!xtb_) return;
      try {
        valor = QString::fromStdString(xtb_->FieldByName(campo).AsString());
      } catch (const std::exception&) {
        return;  // a field the table lacks (or none named): the control keeps its text
      }
    }
    // Edits and labels, the only controls kept, both have "text".
    controle->setProperty("text", valor);
  };
  // The members are QPointers, so a return control destroyed in the meantime arrives as null and
  // is skipped.
  poe(FObjetoRetorno, XCampoRetorno);
  poe(FObjetoRetorno2, XCampoRetorno2);
}

QWidget* TTBCustom::PreparaRetorno(QWidget* controle) {
  auto* edit = qobject_cast<QLineEdit*>(controle);
  auto* label = qobject_cast<QLabel*>(controle);
  if (!edit && !label) return nullptr;
  xObrigatorio = true;
  QPalette cores = controle->palette();
  // An edit paints its background with Base and a label with Window, so both are set and the same
  // code serves either kind.
  cores.setColor(QPalette::Base, CorQt(util::clCorFundo));
  cores.setColor(QPalette::Window, CorQt(util::clCorFundo));
  controle->setPalette(cores);
  if (edit) {
    edit->setReadOnly(true);
    // The control can still be clicked, for instance to copy its text, but the Tab key passes over
    // it.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->clear();
  } else {
    // A plain label does not paint its own background, so without this the Window colour set above
    // would not show.
    label->setAutoFillBackground(true);
    label->clear();
  }
  return controle;
}

// ---- colours and binding ------------------------------------------------------

void TTBCustom::MostraCampo() {
  // Without a dataset there is no value to show, and the typed text must not be wiped.
  if (!vinculo_.Dados()) return;
  setText(QString::fromStdString(vinculo_.Valor().AsString()));
}

void TTBCustom::GravaTexto() {
  if (!vinculo_.Campo()) return;
  const std::string texto = text().toStdString();
  if (texto == vinculo_.Valor().AsString()) return;
  // Blank text is stored as an empty Value, not as a zero-length string. If the write is refused,
  // the edit goes back to showing what the field holds.
  if (!vinculo_.Grava(texto.empty() ? Value() : Value(texto))) MostraCampo();
}

void TTBCustom::Registra(const std::string& texto) const {
  // The reason may quote the code typed.
  RegisterLog::Log("TTBCustom " + objectName().toStdString() + ": " + TextoParaLog(texto), LogColor::clRed);
}

void TTBCustom::keyPressEvent(QKeyEvent* event) {
  // Escape gives back the code the field holds, over what was typed.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && vinculo_.Campo() &&
      text() != QString::fromStdString(vinculo_.Valor().AsString())) {
    MostraCampo();
    // Returning without the base call keeps this Escape from going on to the parent, where it
    // could close a dialog. When the text already matches the field, the key takes its usual way.
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TTBCustom::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!MudancaNaTela(event->reason())) return;
  try {
    DoEnter();
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

void TTBCustom::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A message box opened by the check can cause another focus-out; it is ignored until the first
  // leave has finished.
  if (saindo_ || !MudancaNaTela(event->reason())) return;
  saindo_ = true;
  try {
    // The typed text reaches the field before the check, as the data link
    // writes it when the edit is left.
    GravaTexto();
    DoExit();
  } catch (const std::exception& e) {
    Registra(e.what());
  }
  // Reached after a failure as well, because the catch does not leave the method; otherwise later
  // leaves would be ignored.
  saindo_ = false;
}

}  // namespace vyn::ui
