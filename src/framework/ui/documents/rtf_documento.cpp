/*
 * Converts between RTF and a QTextDocument in both directions, and gives a document's plain text.
 * For reading, a scan of the input calls LeitorDocumento token by token; a stack of group states
 * says whether text goes into the document, into a table being built or nowhere, and a group's
 * result is stored when it closes. Text waits in a buffer, and paragraph formatting is applied
 * when the paragraph ends. For writing, EscritorRtf walks the blocks first, collecting fonts and
 * colours, and then puts the tables in front of that body. Both sides share the list conventions,
 * so indents and markers must change in step.
 */
#include "framework/ui/documents/rtf_documento.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/codepage.h"
#include "framework/util/rtf_texto.h"
#include "framework/util/rtf_tokens.h"

namespace vyn::ui {
namespace {

// RTF measures in twips; the document in pixels of 96 an inch.
constexpr double kTwipsPorPixel = 15.0;
// The hanging indent that WordPad and Word give a list item's marker.
constexpr int kRecuoMarcador = 360;
// Levels count from 0, so \ilvl runs from 0 to 8, while Qt's list indent, one higher, runs from 1
// to 9.
constexpr int kMaxNivelLista = 8;

int Twips(double pixels) { return static_cast<int>(std::lround(pixels * kTwipsPorPixel)); }
double Pixels(int twips) { return twips / kTwipsPorPixel; }

QString DeUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A piece of raw text as it stands in the document: UTF-8 when it is, else
// a Windows-1252 byte of an older writer.
QString TextoCru(std::string_view utf8) {
  // Decided for each piece on its own, so one text may mix both encodings; the byte 0xE9 alone is
  // not valid UTF-8 and becomes "é".
  if (IsValidUtf8(utf8)) return DeUtf8(utf8);
  return DeUtf8(Cp1252ToUtf8(utf8));
}

// The list style of a bullet by its marker character.
QTextListFormat::Style EstiloMarcador(const QString& marcador) {
  // The first recognised character decides and others are passed over, since a level's text may
  // hold more than the marker, such as a length byte and a closing ";".
  for (const QChar c : marcador) {
    if (c == QChar(u'o')) return QTextListFormat::ListCircle;
    if (c == QChar(u'\u00A7') || c == QChar(u'\uF0A7') || c == QChar(u'\u25AA') || c == QChar(u'\u25A0'))
      return QTextListFormat::ListSquare;
  }
  // Also the answer for an empty marker and for the 0xB7 dot that MarcadorDe writes.
  return QTextListFormat::ListDisc;
}

// Word's level number formats.
std::optional<QTextListFormat::Style> EstiloNfc(int nfc, const QString& textoNivel) {
  // 0 and the formats without a case here end up as decimal, 23 is a bullet whose shape comes from
  // the level's text, and 255 means no marker, so the paragraph is no list item.
  switch (nfc) {
    case 1:
      return QTextListFormat::ListUpperRoman;
    case 2:
      return QTextListFormat::ListLowerRoman;
    case 3:
      return QTextListFormat::ListUpperAlpha;
    case 4:
      return QTextListFormat::ListLowerAlpha;
    case 23:
      return EstiloMarcador(textoNivel);
    case 255:
      return std::nullopt;
    default:
      return QTextListFormat::ListDecimal;
  }
}

// ---------------------------------------------------------------- reading

enum class Destino {
  // The default: text goes into the document and words format it. A destination is part of Estado,
  // so it ends with its group.
  Texto,
  // Text, words and binary data are dropped; nested groups inherit this, so the whole subtree is
  // skipped.
  Ignora,
  Fontes,
  Cores,
  Imagem,
  Pn,
  PnTexto,
  ListaTabela,
  NivelTexto,
  Sobreposicoes,
  // The \fldinst text, kept until \fldrslt turns it into a link.
  Instrucao
};
// What a group leaves behind when it closes.
enum class Papel { Nenhum, Imagem, Pn, ListaDef, Sobreposicao };

// Paragraph properties as the words set them; \pard replaces the whole struct, list membership
// included.
struct Paragrafo {
  QTextBlockFormat formato;
  int recuoPrimeira = 0;  // \fi and \li in twips, placed once the list is known
  int recuoEsquerdo = 0;
  std::optional<QTextListFormat::Style> pn;
  // The \ls number, a key of sobreposicoes_; 0 means none, and a value above 0 wins over pn.
  int ls = 0;
  // Kept within 0 and kMaxNivelLista by PalavraTexto, as it later serves as an index.
  int nivel = 0;
};

// What an opening brace saves and the closing one restores. Data that must survive its group, such
// as the font table or a picture's bytes, lives in LeitorDocumento instead.
struct Estado {
  Destino destino = Destino::Texto;
  Papel papel = Papel::Nenhum;
  // True between "\*" and the next control word.
  bool estrela = false;
  QTextCharFormat caractere;
  Paragrafo paragrafo;
};

struct NivelLista {
  int nfc = 0;
  QString texto;
};

struct Imagem {
  bool decodificavel = true;  // metafiles are not
  // Bytes from a binary run; when there are any, hex is not used.
  QByteArray binario;
  QByteArray hex;
  // The goal sizes largura and altura are in twips, 0 when not given; the scales are percentages.
  int picw = 0, pich = 0, largura = 0, altura = 0, escalaX = 100, escalaY = 100;
};

// Starred destinations read here; every other one is skipped.
constexpr std::array<std::string_view, 5> kDestinosEstrela = {"pn", "shppict", "listtable", "listoverridetable",
                                                              "fldinst"};

// A switch without a number is on: \b and \b1 turn bold on, \b0 turns it off.
bool Liga(std::optional<int32_t> p) { return !p || *p != 0; }

// Groups that feed a list table or a picture fill one working member (lista_, sobreposicao_,
// imagem_), and Papel tells FechaGrupo which of them to commit.
class LeitorDocumento : public util::LeitorTokensRtf {
 public:
  // The document must outlive the reader and is expected to be empty: the cursor starts at its
  // beginning.
  explicit LeitorDocumento(QTextDocument& doc) : doc_(doc), cursor_(&doc) {}

  void Le(std::string_view rtf) {
    util::VarreRtf(rtf, *this);
    // The last paragraph needs no \par: its formatting is the document
    // group's, which has closed by now.
    if (final_) atual_.paragrafo = *final_;
    // Ends the last paragraph without opening another, which would leave an extra empty one.
    FimParagrafo(true);
    // Done last because \deff may stand before the font table. Text in this font carries no family
    // of its own, so it follows the document's default.
    auto fonte = fontes_.find(deff_);
    if (fonte != fontes_.end() && !fonte->second.isEmpty()) {
      QFont f = doc_.defaultFont();
      f.setFamilies({fonte->second});
      doc_.setDefaultFont(f);
    }
  }

  void AbreGrupo() override {
    // The group goes on with a copy of the state, formatting and destination included.
    pilha_.push_back(atual_);
    // The role stays with the group that declared it; inherited, it would commit the same picture
    // or list again when a nested group closes.
    atual_.papel = Papel::Nenhum;
    atual_.estrela = false;
  }

  void FechaGrupo() override {
    const Estado fechado = std::move(atual_);
    // One saved state left means the document's outer group is closing, whose paragraph Le needs.
    if (pilha_.size() == 1) final_ = fechado.paragrafo;
    // The parent's state must be back before the switch, because \pn writes its style to the
    // parent's paragraph. Calls must be balanced: each close takes one saved state.
    atual_ = std::move(pilha_.back());
    pilha_.pop_back();
    switch (fechado.papel) {
      case Papel::Imagem:
        InsereImagem();
        break;
      case Papel::Pn:
        atual_.paragrafo.pn = EstiloPn();
        break;
      case Papel::ListaDef:
        // Stored on closing because \listid may come after the levels.
        listas_[lista_.first] = lista_.second;
        break;
      case Papel::Sobreposicao:
        sobreposicoes_[sobreposicao_.second] = sobreposicao_.first;
        break;
      case Papel::Nenhum:
        break;
    }
  }

  void Simbolo(char simbolo) override {
    if (simbolo == '*') atual_.estrela = true;
  }

  void Texto(std::string_view utf8) override {
    switch (atual_.destino) {
      case Destino::Texto:
        // Neighbouring pieces with equal formatting are joined into one insertion. A change
        // flushes first, so the waiting text keeps the format it was read with.
        if (pendente_.isEmpty() || atual_.caractere != formatoPendente_) {
          Descarrega();
          formatoPendente_ = atual_.caractere;
        }
        pendente_ += TextoCru(utf8);
        break;
      case Destino::Fontes:
        // The ";" ends the entry: {\f1 Arial;} stores "Arial" under 1.
        if (utf8 == ";") {
          fontes_[fonte_] = nomeFonte_.trimmed();
          nomeFonte_.clear();
        } else {
          nomeFonte_ += TextoCru(utf8);
        }
        break;
      case Destino::Cores:
        if (utf8 == ";") {
          // An entry without components is stored too, as an invalid colour, so that positions
          // match the \cf numbers: in {\colortbl ;\red255;} index 0 is automatic and 1 is red.
          cores_.push_back(cor_);
          cor_ = QColor();
        }
        break;
      case Destino::Imagem:
        for (const char c : utf8)
          if (std::isxdigit(static_cast<unsigned char>(c))) imagem_.hex += c;
        break;
      case Destino::PnTexto:
        pnMarcador_ += TextoCru(utf8);
        break;
      case Destino::NivelTexto:
        if (!lista_.second.empty()) lista_.second.back().texto += TextoCru(utf8);
        break;
      case Destino::Instrucao:
        instrucao_ += TextoCru(utf8);
        break;
      default:
        break;
    }
  }

  void Binario(std::string_view dados) override {
    if (atual_.destino == Destino::Imagem) imagem_.binario.append(dados.data(), static_cast<qsizetype>(dados.size()));
  }

  void Palavra(std::string_view w, std::optional<int32_t> p) override {
    const bool estrela = atual_.estrela;
    // The star holds for one word, so it is taken off before any return.
    atual_.estrela = false;
    if (atual_.destino == Destino::Ignora) return;
    // A starred destination that is not read silences the rest of its group; the parent's
    // destination returns at the closing brace.
    if (estrela && std::find(kDestinosEstrela.begin(), kDestinosEstrela.end(), w) == kDestinosEstrela.end()) {
      atual_.destino = Destino::Ignora;
      return;
    }
    switch (atual_.destino) {
      case Destino::Texto:
        return PalavraTexto(w, p);
      case Destino::Fontes:
        if (w == "f" && p) {
          fonte_ = *p;
          nomeFonte_.clear();
        } else if (util::DestinoSemTexto(w) || w == "falt") {
          atual_.destino = Destino::Ignora;
        }
        return;
      case Destino::Cores:
        // The first component makes the colour valid, with the missing ones at 0.
        if (!cor_.isValid() && (w == "red" || w == "green" || w == "blue")) cor_ = QColor(0, 0, 0);
        if (w == "red") cor_.setRed(std::clamp(p.value_or(0), 0, 255));
        if (w == "green") cor_.setGreen(std::clamp(p.value_or(0), 0, 255));
        if (w == "blue") cor_.setBlue(std::clamp(p.value_or(0), 0, 255));
        return;
      case Destino::Imagem:
        return PalavraImagem(w, p);
      case Destino::Pn:
      case Destino::PnTexto:
        return PalavraPn(w, p);
      case Destino::ListaTabela:
      case Destino::NivelTexto:
        return PalavraListaTabela(w, p);
      case Destino::Sobreposicoes:
        if (w == "listoverride") {
          // Starts the pair from zeros; when the group closes, its \ls is linked to its \listid.
          atual_.papel = Papel::Sobreposicao;
          sobreposicao_ = {0, 0};
        } else if (w == "listid" && p) {
          sobreposicao_.first = *p;
        } else if (w == "ls" && p) {
          sobreposicao_.second = *p;
        }
        return;
      default:
        return;
    }
  }

 private:
  void PalavraTexto(std::string_view w, std::optional<int32_t> p) {
    QTextCharFormat& c = atual_.caractere;
    Paragrafo& par = atual_.paragrafo;
    // Section ends and table rows are reduced to paragraph ends.
    if (w == "par" || w == "sect" || w == "row") return FimParagrafo(false);
    if (w == "line") {
      // A line break inside the paragraph goes in as U+2028, which Qt shows as a new line in the
      // same block.
      Texto("\u2028");
      return;
    }
    if (w == "deff" && p) {
      deff_ = *p;
    } else if (w == "fonttbl") {
      atual_.destino = Destino::Fontes;
    } else if (w == "colortbl") {
      atual_.destino = Destino::Cores;
      cor_ = QColor();
    } else if (w == "pict") {
      atual_.destino = Destino::Imagem;
      atual_.papel = Papel::Imagem;
      imagem_ = Imagem();
    } else if (w == "pn") {
      atual_.destino = Destino::Pn;
      atual_.papel = Papel::Pn;
      pnEstilo_.reset();
      pnMarcador_.clear();
      pnMarcadorLido_ = false;
    } else if (w == "listtable") {
      atual_.destino = Destino::ListaTabela;
    } else if (w == "listoverridetable") {
      atual_.destino = Destino::Sobreposicoes;
    } else if (w == "fldinst") {
      atual_.destino = Destino::Instrucao;
      instrucao_.clear();
    } else if (w == "fldrslt") {
      // Relies on the instruction group coming before the result group. The link is set on the
      // character state, so it ends with this group.
      const QString link = Hiperligacao(instrucao_);
      if (!link.isEmpty()) {
        c.setAnchor(true);
        c.setAnchorHref(link);
      }
      instrucao_.clear();
    } else if (w == "listtext" || util::DestinoSemTexto(w)) {
      // \listtext repeats the marker as plain text for readers that know no lists; kept, it would
      // stand beside the marker Qt draws.
      atual_.destino = Destino::Ignora;
    } else if (w == "plain") {
      c = QTextCharFormat();
    } else if (w == "b") {
      // Off clears the property instead of setting a normal weight, so the format compares equal
      // to one where it was never set and the runs can be joined. Italic, strikeout and underline
      // do the same.
      if (Liga(p))
        c.setFontWeight(QFont::Bold);
      else
        c.clearProperty(QTextFormat::FontWeight);
    } else if (w == "i") {
      if (Liga(p))
        c.setFontItalic(true);
      else
        c.clearProperty(QTextFormat::FontItalic);
    } else if (w == "strike" || w == "striked") {
      if (Liga(p))
        c.setFontStrikeOut(true);
      else
        c.clearProperty(QTextFormat::FontStrikeOut);
    } else if (w == "ulnone") {
      c.clearProperty(QTextFormat::TextUnderlineStyle);
      c.clearProperty(QTextFormat::FontUnderline);
    } else if (w.starts_with("ul") && w != "ulc") {
      if (Liga(p)) {
        c.setFontUnderline(true);
      } else {
        c.clearProperty(QTextFormat::TextUnderlineStyle);
        c.clearProperty(QTextFormat::FontUnderline);
      }
    } else if (w == "f" && p) {
      auto fonte = fontes_.find(*p);
      // The default font and unknown numbers set no family, which leaves the text to the
      // document's default font.
      if (*p == deff_ || fonte == fontes_.end()) {
        c.clearProperty(QTextFormat::FontFamilies);
        c.clearProperty(QTextFormat::FontFamily);
      } else {
        c.setFontFamilies({fonte->second});
      }
    } else if (w == "fs" && p && *p > 0) {
      // \fs counts half points: \fs21 is 10.5 points.
      c.setFontPointSize(*p / 2.0);
    } else if (w == "cf") {
      // An empty table entry or a number past the table removes the colour rather than leaving the
      // previous one.
      const QColor cor = Cor(p);
      if (cor.isValid())
        c.setForeground(cor);
      else
        c.clearForeground();
    } else if (w == "highlight" || w == "cb") {
      const QColor cor = Cor(p);
      if (cor.isValid())
        c.setBackground(cor);
      else
        c.clearBackground();
    } else if (w == "super") {
      c.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    } else if (w == "sub") {
      c.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    } else if (w == "nosupersub") {
      c.clearProperty(QTextFormat::TextVerticalAlignment);
    } else if (w == "pard") {
      par = Paragrafo();
    } else if (w == "ql") {
      par.formato.setAlignment(Qt::AlignLeft);
    } else if (w == "qc") {
      par.formato.setAlignment(Qt::AlignHCenter);
    } else if (w == "qr") {
      par.formato.setAlignment(Qt::AlignRight);
    } else if (w == "qj") {
      par.formato.setAlignment(Qt::AlignJustify);
    } else if ((w == "li" || w == "lin") && p) {
      par.recuoEsquerdo = *p;
    } else if ((w == "ri" || w == "rin") && p) {
      par.formato.setRightMargin(Pixels(*p));
    } else if (w == "fi" && p) {
      par.recuoPrimeira = *p;
    } else if (w == "sb" && p) {
      par.formato.setTopMargin(Pixels(*p));
    } else if (w == "sa" && p) {
      par.formato.setBottomMargin(Pixels(*p));
    } else if (w == "ls" && p) {
      par.ls = *p;
    } else if (w == "ilvl" && p) {
      par.nivel = std::clamp(*p, 0, kMaxNivelLista);
    }
  }

  void PalavraImagem(std::string_view w, std::optional<int32_t> p) {
    // A word without a number counts as 0, which the scales refuse, as it would shrink the picture
    // to nothing.
    const int n = p.value_or(0);
    if (w == "wmetafile" || w == "emfblip" || w == "macpict" || w == "pmmetafile" || w == "dibitmap" || w == "wbitmap")
      imagem_.decodificavel = false;
    else if (w == "picw")
      imagem_.picw = n;
    else if (w == "pich")
      imagem_.pich = n;
    else if (w == "picwgoal")
      imagem_.largura = n;
    else if (w == "pichgoal")
      imagem_.altura = n;
    else if (w == "picscalex" && n > 0)
      imagem_.escalaX = n;
    else if (w == "picscaley" && n > 0)
      imagem_.escalaY = n;
    else if (util::DestinoSemTexto(w) && w != "pict")
      atual_.destino = Destino::Ignora;  // \*\blipuid and the like
  }

  // \pnlvlbody supplies decimal only when no format has come yet, so the order does not matter:
  // \pnlcltr\pnlvlbody and \pnlvlbody\pnlcltr both give lower-case letters.
  void PalavraPn(std::string_view w, std::optional<int32_t>) {
    if (w == "pnlvlblt")
      pnEstilo_ = QTextListFormat::ListDisc;
    else if (w == "pndec" || (w == "pnlvlbody" && !pnEstilo_))
      pnEstilo_ = QTextListFormat::ListDecimal;
    else if (w == "pnlcltr")
      pnEstilo_ = QTextListFormat::ListLowerAlpha;
    else if (w == "pnucltr")
      pnEstilo_ = QTextListFormat::ListUpperAlpha;
    else if (w == "pnlcrm")
      pnEstilo_ = QTextListFormat::ListLowerRoman;
    else if (w == "pnucrm")
      pnEstilo_ = QTextListFormat::ListUpperRoman;
    else if (w == "pntxtb") {
      atual_.destino = Destino::PnTexto;
      pnMarcador_.clear();
      pnMarcadorLido_ = true;
    } else if (w == "pntxta") {
      atual_.destino = Destino::Ignora;
    }
  }

  std::optional<QTextListFormat::Style> EstiloPn() const {
    // A bullet starts as a disc and its marker text refines it; numbered styles stay as they are.
    if (pnEstilo_ == QTextListFormat::ListDisc && pnMarcadorLido_) return EstiloMarcador(pnMarcador_);
    return pnEstilo_;
  }

  // The words of one \list build lista_, which is reset at \list and stored by FechaGrupo.
  // \listlevel adds a level and later words act on the last one, hence the checks for an empty
  // vector.
  void PalavraListaTabela(std::string_view w, std::optional<int32_t> p) {
    if (w == "list") {
      atual_.papel = Papel::ListaDef;
      lista_ = {0, {}};
    } else if (w == "listlevel") {
      lista_.second.push_back({});
    } else if ((w == "levelnfc" || w == "levelnfcn") && p && !lista_.second.empty()) {
      lista_.second.back().nfc = *p;
    } else if (w == "leveltext") {
      atual_.destino = Destino::NivelTexto;
    } else if (w == "listid" && p) {
      lista_.first = *p;
    } else if (w == "levelnumbers" || w == "listname" || util::DestinoSemTexto(w)) {
      atual_.destino = Destino::Ignora;
    }
  }

  // An invalid colour for "auto" (the table's empty entry) and for an
  // index past the table.
  QColor Cor(std::optional<int32_t> p) const {
    if (!p || *p < 0 || static_cast<size_t>(*p) >= cores_.size()) return {};
    return cores_[static_cast<size_t>(*p)];
  }

  static QString Hiperligacao(const QString& instrucao) {
    // HYPERLINK "abc" \o "tip" gives abc: the 9 letters of the keyword are cut and the quoted part
    // is taken. An unclosed quote takes the rest, an unquoted target ends at the first space, and
    // another kind of field gives an empty string.
    QString s = instrucao.trimmed();
    if (!s.startsWith(QStringLiteral("HYPERLINK"), Qt::CaseInsensitive)) return {};
    s = s.mid(9).trimmed();
    if (s.startsWith(u'"')) {
      const qsizetype fim = s.indexOf(u'"', 1);
      return fim < 0 ? s.mid(1) : s.mid(1, fim - 1);
    }
    return s.section(u' ', 0, 0);
  }

  void Descarrega() {
    // Must run before anything else goes in at the cursor, or the waiting text would land after
    // it.
    if (pendente_.isEmpty()) return;
    cursor_.insertText(pendente_, formatoPendente_);
    pendente_.clear();
  }

  void InsereImagem() {
    const QByteArray dados = imagem_.binario.isEmpty() ? QByteArray::fromHex(imagem_.hex) : imagem_.binario;
    QImage imagem;
    // A picture that cannot be decoded is left out before the document is touched.
    if (!imagem_.decodificavel || dados.isEmpty() || !imagem.loadFromData(dados)) return;
    Descarrega();
    // Numbered so that each picture has its own resource name in the document.
    const QString nome = QStringLiteral("vyn-rtf-imagem-%1").arg(++imagens_);
    doc_.addResource(QTextDocument::ImageResource, QUrl(nome), imagem);
    QTextImageFormat f;
    f.setName(nome);
    // A goal of 1440 twips at 50 percent gives 96 and then 48 pixels; without a goal the picture's
    // own pixel size is the base.
    const double largura = imagem_.largura > 0 ? Pixels(imagem_.largura) : imagem.width();
    const double altura = imagem_.altura > 0 ? Pixels(imagem_.altura) : imagem.height();
    f.setWidth(largura * imagem_.escalaX / 100.0);
    f.setHeight(altura * imagem_.escalaY / 100.0);
    cursor_.insertImage(f);
  }

  // Paragraphs can share a Qt list only when all three values are equal.
  struct ListaDoParagrafo {
    QTextListFormat::Style estilo;
    // The \ls number, or -1 for a \pn list, which cannot clash with an \ls above 0.
    int chave;
    int nivel;
    bool operator==(const ListaDoParagrafo&) const = default;
  };

  std::optional<ListaDoParagrafo> ListaDe(const Paragrafo& par) const {
    if (par.ls > 0) {
      const auto s = sobreposicoes_.find(par.ls);
      // A number missing from either table gives end(), and such a paragraph still becomes a
      // bullet item.
      const auto l = s == sobreposicoes_.end() ? listas_.end() : listas_.find(s->second);
      if (l == listas_.end() || l->second.empty())
        return ListaDoParagrafo{QTextListFormat::ListDisc, par.ls, par.nivel};
      // A level deeper than the list defines takes the last one: level 3 of a one-level list uses
      // level 0.
      const NivelLista& n = l->second[std::min<size_t>(static_cast<size_t>(par.nivel), l->second.size() - 1)];
      const std::optional<QTextListFormat::Style> estilo = EstiloNfc(n.nfc, n.texto);
      if (!estilo) return std::nullopt;
      return ListaDoParagrafo{*estilo, par.ls, par.nivel};
    }
    if (par.pn) return ListaDoParagrafo{*par.pn, -1, par.nivel};
    return std::nullopt;
  }

  // The paragraph's formatting goes to the block it ends (a paragraph's
  // properties hold for all of it, wherever they stand); the last block, when
  // empty, is no list item.
  void FimParagrafo(bool fimDocumento) {
    // The text goes in first, as the test for an empty last block below depends on it.
    Descarrega();
    const Paragrafo& par = atual_.paragrafo;
    QTextBlockFormat f = par.formato;
    std::optional<ListaDoParagrafo> lista = ListaDe(par);
    // length() counts the block's separator, so 1 means empty. A list ending in \par would
    // otherwise leave a lone marker at the end.
    if (fimDocumento && cursor_.block().length() <= 1) lista.reset();
    if (lista) {
      // Qt adds the list's indent itself, so it is taken out of \li. With \li720, \fi-360, level 0
      // and an indent width of 40 pixels, 48 - 40 leaves a margin of 8, and -360 + 360 a
      // first-line indent of 0. EscritorRtf::Paragrafo does the reverse.
      const double recuoLista = (lista->nivel + 1) * doc_.indentWidth();
      f.setLeftMargin(std::max(0.0, Pixels(par.recuoEsquerdo) - recuoLista));
      f.setTextIndent(Pixels(par.recuoPrimeira + kRecuoMarcador));
    } else {
      f.setLeftMargin(Pixels(par.recuoEsquerdo));
      f.setTextIndent(Pixels(par.recuoPrimeira));
    }
    // Set before the block joins a list, because Qt keeps the membership in the block format.
    cursor_.setBlockFormat(f);
    if (!lista) {
      // A paragraph outside lists ends the open ones; the next item starts a new list.
      abertas_.clear();
    } else {
      const size_t nivel = static_cast<size_t>(lista->nivel);
      // Going back to a shallower level closes the deeper lists, so a later sublist counts from
      // its start.
      if (abertas_.size() > nivel + 1) abertas_.resize(nivel + 1);
      // The same list is still open at this level: adding the block to it keeps the numbering
      // going.
      if (abertas_.size() == nivel + 1 && abertas_[nivel].first == *lista && abertas_[nivel].second) {
        abertas_[nivel].second->add(cursor_.block());
      } else {
        QTextListFormat lf;
        lf.setStyle(lista->estilo);
        lf.setIndent(lista->nivel + 1);
        // Levels jumped over get a null list, as when level 2 follows level 0; the null test above
        // keeps them from being used.
        abertas_.resize(nivel + 1, {*lista, nullptr});
        abertas_[nivel] = {*lista, cursor_.createList(lf)};
      }
    }
    if (!fimDocumento) cursor_.insertBlock();
  }

  QTextDocument& doc_;
  QTextCursor cursor_;
  std::vector<Estado> pilha_;
  Estado atual_;
  // The outer group's paragraph at its close; when it is empty, Le goes on with atual_.
  std::optional<Paragrafo> final_;
  // Text read but not yet inserted, all of it in formatoPendente_.
  QString pendente_;
  QTextCharFormat formatoPendente_;

  int deff_ = 0;
  std::map<int, QString> fontes_;
  int fonte_ = 0;
  QString nomeFonte_;
  std::vector<QColor> cores_;  // by the table's index
  QColor cor_;
  Imagem imagem_;
  int imagens_ = 0;
  std::optional<QTextListFormat::Style> pnEstilo_;
  QString pnMarcador_;
  bool pnMarcadorLido_ = false;
  std::pair<int, std::vector<NivelLista>> lista_;  // listid and levels being read
  std::map<int, std::vector<NivelLista>> listas_;
  std::pair<int, int> sobreposicao_;  // listid, ls
  std::map<int, int> sobreposicoes_;  // ls -> listid
  QString instrucao_;
  // The document owns the lists; these pointers serve to find them again.
  std::vector<std::pair<ListaDoParagrafo, QTextList*>> abertas_;  // by level
};

// ---------------------------------------------------------------- writing

QString FamiliaDe(const QTextCharFormat& f) {
  // The list of families comes first, the older single property after it; an empty result makes
  // Fonte choose the default font.
  const QStringList familias = f.fontFamilies().toStringList();
  if (!familias.isEmpty()) return familias.front();
  if (f.hasProperty(QTextFormat::FontFamily)) return f.stringProperty(QTextFormat::FontFamily);
  return {};
}

// Writes the low byte as two digits, 0xE9 as "e9"; higher bits are dropped.
void Hex2(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// Text as RTF: Windows-1252 as \'hh, the rest as \uN with "?" for readers
// that know no Unicode.
void Escapa(std::string& out, const QString& texto) {
  // Goes by code points rather than UTF-16 units, so a surrogate pair is handled as one character.
  for (const char32_t cp : texto.toUcs4()) {
    if (cp == '\\' || cp == '{' || cp == '}') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      // The space ends the control word and is not text; without it a following letter would be
      // read as part of the word.
      out += "\\tab ";
    } else if (cp == 0x2028) {
      out += "\\line ";
    } else if (cp == 0x00A0) {
      out += "\\~";
    } else if (cp == 0xFFFC) {
      // an object's place: the object is written on its own
    } else if (cp < 0x20) {
      out += "\\'";
      Hex2(out, cp);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (const int b = CodePointToCp1252(cp); b >= 0) {
      out += "\\'";
      Hex2(out, static_cast<unsigned>(b));
    } else {
      const auto unidade = [&out](unsigned u) { out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?"; };
      if (cp > 0xFFFF) {
        unidade(0xD800 + ((cp - 0x10000) >> 10));
        unidade(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unidade(cp);
      }
    }
  }
}

// The text is already escaped and goes out as it is, not through Escapa.
struct Marcador {
  const char* fonte;
  const char* texto;  // as RTF
};

// EstiloMarcador must recognise these characters when the file is read back; the dot gets there
// through its default.
Marcador MarcadorDe(QTextListFormat::Style estilo) {
  switch (estilo) {
    case QTextListFormat::ListCircle:
      return {"Courier New", "o"};
    case QTextListFormat::ListSquare:
      return {"Wingdings", "\\'a7"};
    default:
      return {"Symbol", "\\'b7"};
  }
}

// The reverse of PalavraPn; styles without a case here are written as decimal.
const char* NumeracaoPn(QTextListFormat::Style estilo) {
  switch (estilo) {
    case QTextListFormat::ListLowerAlpha:
      return "\\pnlcltr";
    case QTextListFormat::ListUpperAlpha:
      return "\\pnucltr";
    case QTextListFormat::ListLowerRoman:
      return "\\pnlcrm";
    case QTextListFormat::ListUpperRoman:
      return "\\pnucrm";
    default:
      return "\\pndec";
  }
}

bool Marcadores(QTextListFormat::Style estilo) {
  return estilo == QTextListFormat::ListDisc || estilo == QTextListFormat::ListCircle ||
         estilo == QTextListFormat::ListSquare;
}

class EscritorRtf {
 public:
  // The default family takes index 0, which the header's \deff0 points to and Fonte returns for
  // text without a family.
  explicit EscritorRtf(const QTextDocument& doc) : doc_(doc) { fontes_.push_back(doc.defaultFont().family()); }

  std::string Escreve() {
    std::string corpo;
    for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
      // A separator between blocks, not an end mark: the last paragraph gets no \par, which
      // LeitorDocumento::Le allows for.
      if (b != doc_.begin()) corpo += "\\par\n";
      Paragrafo(b, corpo);
    }
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (size_t i = 0; i < fontes_.size(); ++i) {
      // These two fonts need the symbol character set, or their marker bytes could be taken for
      // ordinary letters.
      const bool simbolos = fontes_[i] == "Symbol" || fontes_[i] == "Wingdings";
      out += "{\\f" + std::to_string(i) + (simbolos ? "\\fnil\\fcharset2 " : "\\fnil\\fcharset0 ");
      Escapa(out, fontes_[i]);
      out += ";}";
    }
    out += "}\n";
    if (!cores_.empty()) {
      // The leading ";" is the automatic colour at index 0, which is why Cor counts from 1.
      out += "{\\colortbl ;";
      for (const QColor& c : cores_)
        out += "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" +
               std::to_string(c.blue()) + ";";
      out += "}\n";
    }
    out += corpo;
    out += "}\n";
    return out;
  }

 private:
  int Fonte(const QString& familia) {
    if (familia.isEmpty()) return 0;
    const auto it = std::find(fontes_.begin(), fontes_.end(), familia);
    if (it != fontes_.end()) return static_cast<int>(it - fontes_.begin());
    fontes_.push_back(familia);
    return static_cast<int>(fontes_.size()) - 1;
  }

  int Cor(const QColor& cor) {
    // rgb() leaves transparency out, so colours that differ only in alpha share an entry.
    const QRgb rgb = cor.rgb();
    for (size_t i = 0; i < cores_.size(); ++i)
      if (cores_[i].rgb() == rgb) return static_cast<int>(i) + 1;
    cores_.push_back(QColor(rgb));
    return static_cast<int>(cores_.size());
  }

  // Adds no delimiter: what the caller writes next must not begin with a digit, or it would join
  // the number.
  static void Numero(std::string& out, const char* palavra, int valor) {
    out += palavra;
    out += std::to_string(valor);
  }

  void Paragrafo(const QTextBlock& bloco, std::string& out) {
    const QTextBlockFormat f = bloco.blockFormat();
    // Resets what the previous paragraph set, so left alignment and zero measures can be left out
    // below.
    out += "\\pard";
    const Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter)
      out += "\\qc";
    else if (a & Qt::AlignJustify)
      out += "\\qj";
    else if (a & (Qt::AlignRight | Qt::AlignTrailing))
      out += "\\qr";
    int esquerdo = Twips(f.leftMargin());
    int primeira = Twips(f.textIndent());
    if (const QTextList* lista = bloco.textList()) {
      const QTextListFormat lf = lista->format();
      // Qt's indent starts at 1 and \ilvl at 0; an indent out of range is brought to 1 through 9.
      const int nivel = std::clamp(lf.indent(), 1, kMaxNivelLista + 1);
      // Undoes the split made in FimParagrafo: a margin of 8 pixels at indent 1 and a width of 40
      // give 120 + 600 = 720 twips, and a first-line indent of 0 gives \fi-360.
      esquerdo += Twips(nivel * doc_.indentWidth());
      primeira -= kRecuoMarcador;
      if (Marcadores(lf.style())) {
        const Marcador m = MarcadorDe(lf.style());
        out += "{\\*\\pn\\pnlvlblt\\pnf" + std::to_string(Fonte(QString::fromLatin1(m.fonte))) +
               "\\pnindent0{\\pntxtb " + m.texto + "}}";
      } else {
        out += std::string("{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart1") + NumeracaoPn(lf.style()) + "{\\pntxta.}}";
      }
      if (nivel > 1) Numero(out, "\\ilvl", nivel - 1);
    }
    if (esquerdo != 0) Numero(out, "\\li", esquerdo);
    if (primeira != 0) Numero(out, "\\fi", primeira);
    if (const int r = Twips(f.rightMargin()); r != 0) Numero(out, "\\ri", r);
    if (const int sb = Twips(f.topMargin()); sb != 0) Numero(out, "\\sb", sb);
    if (const int sa = Twips(f.bottomMargin()); sa != 0) Numero(out, "\\sa", sa);
    out += ' ';
    for (auto it = bloco.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (frag.isValid()) Fragmento(frag, out);
    }
  }

  void Fragmento(const QTextFragment& frag, std::string& out) {
    const QTextCharFormat f = frag.charFormat();
    if (f.isImageFormat()) {
      // Equal pictures side by side may share a fragment, with one placeholder character for each.
      for (qsizetype i = 0; i < frag.text().size(); ++i) Imagem(f.toImageFormat(), out);
      return;
    }
    const bool link = f.isAnchor() && !f.anchorHref().isEmpty();
    if (link) {
      out += "{\\field{\\*\\fldinst HYPERLINK \"";
      Escapa(out, f.anchorHref());
      out += "\"}{\\fldrslt ";
    }
    // The fragment gets a group of its own, so no attribute has to be switched off for the next
    // one.
    out += '{';
    Numero(out, "\\f", Fonte(FamiliaDe(f)));
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
      Numero(out, "\\fs", static_cast<int>(std::lround(f.fontPointSize() * 2)));
    // Weights such as medium and semi-bold also become \b, and are read back as bold.
    if (f.fontWeight() > QFont::Normal) out += "\\b";
    if (f.fontItalic()) out += "\\i";
    if (f.fontUnderline()) out += "\\ul";
    if (f.fontStrikeOut()) out += "\\strike";
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
      Numero(out, "\\cf", Cor(f.foreground().color()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
      Numero(out, "\\highlight", Cor(f.background().color()));
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) out += "\\super";
    if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) out += "\\sub";
    out += ' ';
    Escapa(out, frag.text());
    out += '}';
    if (link) out += "}}";
  }

  void Imagem(const QTextImageFormat& f, std::string& out) {
    // A resource may have been added as an image, a pixmap or undecoded file bytes.
    const QVariant recurso = doc_.resource(QTextDocument::ImageResource, QUrl(f.name()));
    QImage imagem;
    if (recurso.typeId() == QMetaType::QImage)
      imagem = recurso.value<QImage>();
    else if (recurso.typeId() == QMetaType::QPixmap)
      imagem = recurso.value<QPixmap>().toImage();
    else if (recurso.typeId() == QMetaType::QByteArray)
      imagem.loadFromData(recurso.toByteArray());
    if (imagem.isNull()) return;  // nothing to write: the picture is not in the document
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!imagem.save(&buffer, "PNG")) return;
    double largura = f.width() > 0 ? f.width() : imagem.width();
    double altura = f.height() > 0 ? f.height() : imagem.height();
    // With one side given, the other follows the picture's proportions: 200 x 100 pixels with a
    // width of 100 get a height of 50.
    if (f.width() > 0 && f.height() <= 0) altura = imagem.height() * largura / imagem.width();
    if (f.height() > 0 && f.width() <= 0) largura = imagem.width() * altura / imagem.height();
    out += "{\\pict\\pngblip";
    Numero(out, "\\picw", imagem.width());
    Numero(out, "\\pich", imagem.height());
    Numero(out, "\\picwgoal", Twips(largura));
    Numero(out, "\\pichgoal", Twips(altura));
    // Ends \pichgoal; without a break the first hex digits would run on into its number.
    out += '\n';
    const QByteArray hex = png.toHex();
    // Lines of 128 digits hold 64 bytes; the reader drops the breaks between them.
    for (qsizetype i = 0; i < hex.size(); i += 128) {
      out.append(hex.constData() + i, static_cast<size_t>(std::min<qsizetype>(128, hex.size() - i)));
      out += '\n';
    }
    out += '}';
  }

  const QTextDocument& doc_;
  std::vector<QString> fontes_;
  std::vector<QColor> cores_;
};

}  // namespace

void RtfParaDocumento(std::string_view rtf, QTextDocument& documento) {
  // Checked before clear(), so a refused input leaves the document as it was.
  if (rtf.size() > util::kMaxRtf) throw std::length_error("documento RTF maior que o limite");
  documento.clear();
  // Other input is taken as plain text, with the encoding chosen once for the whole.
  if (!util::PareceRtf(rtf)) {
    QString texto = IsValidUtf8(rtf) ? DeUtf8(rtf) : DeUtf8(Cp1252ToUtf8(rtf));
    // Pairs go first: replacing a lone "\r" before them would turn "\r\n" into two breaks.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texto.replace(u'\r', u'\n');
    documento.setPlainText(texto);
    return;
  }
  LeitorDocumento(documento).Le(rtf);
}

std::string DocumentoParaRtf(const QTextDocument& documento) { return EscritorRtf(documento).Escreve(); }

// Blocks are joined by CRLF with none after the last; a line break within a block becomes CRLF
// too, and picture placeholders are left out.
std::string TextoDoDocumento(const QTextDocument& documento) {
  QString out;
  for (QTextBlock b = documento.begin(); b.isValid(); b = b.next()) {
    if (b != documento.begin()) out += QStringLiteral("\r\n");
    for (const QChar c : b.text()) {
      if (c == QChar::LineSeparator)
        out += QStringLiteral("\r\n");
      else if (c != QChar::ObjectReplacementCharacter)
        out += c;
    }
  }
  return out.toStdString();
}

}  // namespace vyn::ui
