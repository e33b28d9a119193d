// Rich-text fields in a QTextDocument: a document written as RTF and read
// back keeps its text and formatting; RTF of WordPad and Word loses no
// text; the reader's text is RtfParaTexto's; what is not RTF is plain text.
#include "framework/ui/documents/rtf_documento.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextList>
#include <QUrl>

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "framework/util/amostras_rtf.h"
#include "framework/util/rtf_texto.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

// What a character looks like, with the document's defaults filled in.
struct Aparencia {
  std::string familia;
  // 0 when the format sets no size: the default size is not filled in, so a size the reader adds
  // on its own shows as a difference.
  double tamanho = 0;
  bool negrito = false, italico = false, sublinhado = false, riscado = false;
  // "#rrggbb", or empty when the format sets no brush; black by default and black on purpose are
  // thus different.
  std::string cor, fundo;
  int vertical = 0;
  std::string link;
  // Compares each field, so a field added here enters the round-trip tests as soon as AparenciaDe
  // fills it.
  bool operator==(const Aparencia&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Aparencia& a) {
  return o << "{" << a.familia << " " << a.tamanho << (a.negrito ? " b" : "") << (a.italico ? " i" : "")
           << (a.sublinhado ? " ul" : "") << (a.riscado ? " strike" : "") << " cor=" << a.cor << " fundo=" << a.fundo
           << " v=" << a.vertical << " link=" << a.link << "}";
}

Aparencia AparenciaDe(const QTextCharFormat& f, const QTextDocument& doc) {
  Aparencia a;
  // Only the family falls back to the document's default font, so a format without a family and
  // one that names the default family compare equal.
  const QStringList familias = f.fontFamilies().toStringList();
  a.familia = (familias.isEmpty() ? doc.defaultFont().family() : familias.front()).toStdString();
  a.tamanho = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : 0;
  a.negrito = f.fontWeight() > QFont::Normal;
  a.italico = f.fontItalic();
  a.sublinhado = f.fontUnderline();
  a.riscado = f.fontStrikeOut();
  if (f.hasProperty(QTextFormat::ForegroundBrush)) a.cor = f.foreground().color().name().toStdString();
  if (f.hasProperty(QTextFormat::BackgroundBrush)) a.fundo = f.background().color().name().toStdString();
  a.vertical = f.verticalAlignment();
  if (f.isAnchor()) a.link = f.anchorHref().toStdString();
  return a;
}

struct Paragrafo {
  std::string texto;
  int alinhamento = 0;
  double esquerda = 0, direita = 0, primeira = 0, antes = 0, depois = 0;
  int lista = -1;  // list style, -1 for none
  int nivel = 0;
  int item = -1;  // number in its list
  // One entry for each UTF-16 unit that is not a picture. In a paragraph without pictures the
  // index is therefore the offset in the QString, not in the UTF-8 of texto.
  std::vector<Aparencia> caracteres;
  std::vector<std::string> imagens;  // size and pixels of each picture
  bool operator==(const Paragrafo&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Paragrafo& p) {
  o << "\"" << p.texto << "\" al=" << p.alinhamento << " li=" << p.esquerda << " ri=" << p.direita
    << " fi=" << p.primeira << " sb=" << p.antes << " sa=" << p.depois << " lista=" << p.lista << "/" << p.nivel << "#"
    << p.item;
  for (const std::string& i : p.imagens) o << " img=" << i;
  for (const Aparencia& a : p.caracteres) o << " " << a;
  return o;
}

// Gives the size set in the format, the size of the image itself and then each pixel, row by row,
// as hex without leading zeros: green 00FF00 becomes "ff00". A format without a size starts with
// "0x0".
std::string DescreveImagem(const QTextImageFormat& f, const QTextDocument& doc) {
  const QImage img = doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
  std::ostringstream o;
  o << f.width() << "x" << f.height() << ":" << img.width() << "x" << img.height();
  // The alpha byte is masked off, so only the colours are compared. std::hex stays set on the
  // stream, which is why the sizes are written first.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) o << " " << std::hex << (img.pixel(x, y) & 0xFFFFFF);
  return o.str();
}

// Turns a document into plain values that can be compared and printed: a walk over the blocks,
// then over each block's fragments. Both sides of the round-trip tests go through it, so
// formatting it leaves out goes unnoticed there.
std::vector<Paragrafo> Descreve(const QTextDocument& doc) {
  std::vector<Paragrafo> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    Paragrafo p;
    p.texto = b.text().toStdString();
    const QTextBlockFormat f = b.blockFormat();
    // Vertical bits are masked off; a block with no alignment set reports left, so unset and left
    // are the same here.
    p.alinhamento = static_cast<int>(f.alignment() & Qt::AlignHorizontal_Mask);
    p.esquerda = f.leftMargin();
    p.direita = f.rightMargin();
    p.primeira = f.textIndent();
    p.antes = f.topMargin();
    p.depois = f.bottomMargin();
    if (const QTextList* l = b.textList()) {
      p.lista = l->format().style();
      p.nivel = l->format().indent();
      // Counted from 0 within the list, so the second item is 1 even when blocks of other lists
      // stand between the two.
      p.item = l->itemNumber(b);
    }
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      const QTextCharFormat cf = frag.charFormat();
      // Neighbouring pictures of the same format share one fragment, with one placeholder
      // character each, so pictures are counted by character and not by fragment.
      for (qsizetype i = 0; i < frag.text().size(); ++i) {
        if (cf.isImageFormat())
          p.imagens.push_back(DescreveImagem(cf.toImageFormat(), doc));
        else
          p.caracteres.push_back(AparenciaDe(cf, doc));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string LeFixture(const std::string& nome) {
  const char* pasta = std::getenv("VYN_TEST_FIXTURES");
  if (!pasta) throw std::runtime_error("VYN_TEST_FIXTURES not set");
  std::ifstream in(std::string(pasta) + "/rtf/" + nome, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // Throws rather than return an empty text, which the reader accepts as a valid document: a
  // missing fixture would otherwise look like lost text.
  if (s.str().empty()) throw std::runtime_error("fixture missing: " + nome);
  return s.str();
}

// To the code page and back, so that what Windows-1252 cannot hold, such as Ω, is changed on this
// side as it is in RtfParaTexto's result. Without it the two texts would differ wherever a
// document goes beyond 1252.
std::string Em1252(const std::string& utf8) { return Cp1252ToUtf8(Utf8ToCp1252(utf8)); }

class Rtf : public ::testing::Test {
 protected:
  // The fonts of a QTextDocument need the Qt application to exist first.
  void SetUp() override { test::Aplicacao(); }
};

// A document with every kind of formatting the writer knows.
void Preenche(QTextDocument& doc) {
  QFont padrao = doc.defaultFont();
  padrao.setFamilies({QStringLiteral("Calibri")});
  doc.setDefaultFont(padrao);
  QTextCursor c(&doc);
  // Inserts with a fresh format each time. insertText without a format would take the one at the
  // cursor, so bold from one piece would run into the next.
  const auto texto = [&c](const QString& t, const std::function<void(QTextCharFormat&)>& ajusta = {}) {
    QTextCharFormat f;
    if (ajusta) ajusta(f);
    c.insertText(t, f);
  };
  QTextBlockFormat titulo;
  titulo.setAlignment(Qt::AlignHCenter);
  titulo.setBottomMargin(12);
  c.setBlockFormat(titulo);
  texto(QStringLiteral("Ordem "), [](QTextCharFormat& f) {
    f.setFontWeight(QFont::Bold);
    f.setFontPointSize(16);
  });
  texto(QStringLiteral("4471"), [](QTextCharFormat& f) {
    f.setFontWeight(QFont::Bold);
    f.setFontItalic(true);
    f.setFontFamilies({QStringLiteral("DejaVu Serif")});
  });

  QTextBlockFormat recuado;
  recuado.setAlignment(Qt::AlignJustify);
  // The distances all differ, 40, 20, 10 and 6, so two of them swapped by the writer or the reader
  // would be noticed.
  recuado.setLeftMargin(40);
  recuado.setRightMargin(20);
  recuado.setTextIndent(10);
  recuado.setTopMargin(6);
  c.insertBlock(recuado);
  texto(QStringLiteral("Peça "));
  texto(QStringLiteral("sublinhada"), [](QTextCharFormat& f) { f.setFontUnderline(true); });
  texto(QStringLiteral(", "));
  texto(QStringLiteral("riscada"), [](QTextCharFormat& f) { f.setFontStrikeOut(true); });
  texto(QStringLiteral(", "));
  texto(QStringLiteral("vermelha"), [](QTextCharFormat& f) { f.setForeground(QColor(200, 10, 20)); });
  texto(QStringLiteral(" em amarelo"), [](QTextCharFormat& f) {
    f.setForeground(QColor(200, 10, 20));
    f.setBackground(QColor(255, 255, 0));
  });
  texto(QStringLiteral(" m"));
  texto(QStringLiteral("2"), [](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSuperScript); });
  texto(QStringLiteral(" H"));
  texto(QStringLiteral("2"), [](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSubScript); });
  texto(QStringLiteral("O"));

  QTextBlockFormat direita;
  direita.setAlignment(Qt::AlignRight);
  // The text that follows stays in this one block: U+2028 breaks the line without starting a
  // paragraph.
  c.insertBlock(direita);
  // Braces, backslash, tab, a line break, a no-break space, 1252 and beyond.
  texto(QString::fromUtf8("chaves {x} \\ barra\tTab\u2028nova linha\u00A0ação € Ωμέγα 😀 №"));

  // Adds one paragraph as a list item and returns its list. With continua the block joins that
  // list, and estilo and nivel are ignored; otherwise a new list starts with this block.
  const auto lista = [&](QTextListFormat::Style estilo, int nivel, const QString& t, QTextList* continua) {
    // The empty format keeps the new block from taking over the alignment, margins or list of the
    // one before.
    c.insertBlock(QTextBlockFormat());
    if (continua) {
      continua->add(c.block());
    } else {
      QTextListFormat lf;
      lf.setStyle(estilo);
      lf.setIndent(nivel);
      continua = c.createList(lf);
    }
    texto(t);
    return continua;
  };
  QTextList* bolinhas = lista(QTextListFormat::ListDisc, 1, QStringLiteral("Tornear"), nullptr);
  lista(QTextListFormat::ListCircle, 2, QStringLiteral("diâmetro 32"), nullptr);
  lista(QTextListFormat::ListSquare, 3, QStringLiteral("conferir"), nullptr);
  // Back to the first list after two deeper ones: "Fresar" must be its item 1, not the start of a
  // new list.
  lista({}, 1, QStringLiteral("Fresar"), bolinhas);
  QTextList* numeros = lista(QTextListFormat::ListDecimal, 1, QStringLiteral("Primeiro"), nullptr);
  lista({}, 1, QStringLiteral("Segundo"), numeros);
  lista(QTextListFormat::ListLowerAlpha, 2, QStringLiteral("a de segundo"), nullptr);
  lista(QTextListFormat::ListUpperRoman, 1, QStringLiteral("Romano"), nullptr);
  lista(QTextListFormat::ListUpperAlpha, 1, QStringLiteral("Letra"), nullptr);
  lista(QTextListFormat::ListLowerRoman, 1, QStringLiteral("romano"), nullptr);

  c.insertBlock(QTextBlockFormat());
  texto(QStringLiteral("Veja "));
  texto(QStringLiteral("o manual"), [](QTextCharFormat& f) {
    f.setAnchor(true);
    f.setAnchorHref(QStringLiteral("http://intranet/prensa?x=1&y={2}"));
    f.setFontUnderline(true);
  });
  texto(QStringLiteral(": "));
  QImage imagem(3, 2, QImage::Format_RGB32);
  const QRgb cores[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};
  // Six different colours, row by row: i = 4 lands at x = 1, y = 1. A flipped or shifted picture
  // changes the order DescreveImagem prints.
  for (int i = 0; i < 6; ++i) imagem.setPixel(i % 3, i / 3, cores[i]);
  doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("figura")), imagem);
  QTextImageFormat fig;
  fig.setName(QStringLiteral("figura"));
  fig.setWidth(30);
  fig.setHeight(20);
  c.insertImage(fig);
  texto(QStringLiteral(" e "));
  QTextImageFormat natural;
  natural.setName(QStringLiteral("figura"));
  c.insertImage(natural);

  c.insertBlock(QTextBlockFormat());  // an empty paragraph
  c.insertBlock(QTextBlockFormat());
  texto(QStringLiteral("fim"));
}

TEST_F(Rtf, DocumentThroughRtfKeepsTextAndFormatting) {
  QTextDocument original;
  Preenche(original);
  const std::string rtf = DocumentoParaRtf(original);
  QTextDocument lido;
  RtfParaDocumento(rtf, lido);
  EXPECT_EQ(original.defaultFont().family().toStdString(), lido.defaultFont().family().toStdString());
  std::vector<Paragrafo> esperado = Descreve(original);
  // A picture of natural size comes back with that size written out.
  for (Paragrafo& p : esperado)
    for (std::string& i : p.imagens)
      if (i.starts_with("0x0:")) i.replace(0, 3, "3x2");
  const std::vector<Paragrafo> obtido = Descreve(lido);
  ASSERT_EQ(esperado.size(), obtido.size()) << rtf;
  for (size_t i = 0; i < esperado.size(); ++i) EXPECT_EQ(esperado[i], obtido[i]) << "paragraph " << i;

  // And once more: the writer's RTF of what it read is the same RTF.
  EXPECT_EQ(rtf, DocumentoParaRtf(lido));
  // RtfParaTexto reads our RTF as the document's text.
  EXPECT_EQ(Em1252(TextoDoDocumento(original)), util::RtfParaTexto(rtf));
  EXPECT_TRUE(util::PareceRtf(rtf));
}

// Our writer ends the last paragraph with the document, not with \par.
TEST_F(Rtf, LastParagraphKeepsItsFormatting) {
  QTextDocument original;
  QTextCursor c(&original);
  c.insertText(QStringLiteral("primeiro"));
  // Put on the last block only: a reader that applies paragraph formatting just at \par would drop
  // all of it.
  QTextBlockFormat f;
  f.setAlignment(Qt::AlignHCenter);
  f.setTopMargin(12);
  f.setLeftMargin(24);
  c.insertBlock(f);
  c.insertText(QStringLiteral("último"));
  const std::string rtf = DocumentoParaRtf(original);
  QTextDocument lido;
  RtfParaDocumento(rtf, lido);
  EXPECT_EQ(Descreve(original), Descreve(lido)) << rtf;
  EXPECT_EQ(rtf, DocumentoParaRtf(lido));
}

TEST_F(Rtf, EmptyAndPlainDocuments) {
  // An empty document still has one block; the last text has four: "dois", an empty one,
  // "parágrafos" and the empty one after the final break.
  for (const QString& t : {QString(), QStringLiteral("uma linha"), QStringLiteral("dois\n\nparágrafos\n")}) {
    QTextDocument doc;
    doc.setPlainText(t);
    QTextDocument lido;
    RtfParaDocumento(DocumentoParaRtf(doc), lido);
    EXPECT_EQ(doc.toPlainText().toStdString(), lido.toPlainText().toStdString());
    EXPECT_EQ(doc.blockCount(), lido.blockCount());
  }
}

TEST_F(Rtf, ReaderTextIsRtfParaTextos) {
  for (const test::AmostraRtf& a : test::AmostrasRtf()) {
    QTextDocument doc;
    RtfParaDocumento(a.rtf, doc);
    EXPECT_EQ(a.texto, Em1252(TextoDoDocumento(doc))) << a.nome;
  }
}

TEST_F(Rtf, WhatIsNotRtfIsPlainText) {
  // A brace in front and a \par inside are not enough to be read as RTF; the text stays as typed.
  // CR LF, CR and LF each end a line. Bytes that are not valid UTF-8 are read as Windows-1252,
  // where E7 is ç and 80 is €.
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"", {""}},
      {"linha 1\r\nlinha 2", {"linha 1", "linha 2"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"{não é rtf} \\par", {"{não é rtf} \\par"}},
      {"Pe\xe7"
       "a 10\x80",
       {"Peça 10€"}},  // Windows-1252, not UTF-8
  };
  for (const auto& [texto, blocos] : casos) {
    QTextDocument doc;
    // Old content must be gone afterwards, also for the empty text, which leaves one empty block.
    doc.setPlainText(QStringLiteral("antes"));
    RtfParaDocumento(texto, doc);
    std::vector<std::string> obtido;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) obtido.push_back(b.text().toStdString());
    EXPECT_EQ(blocos, obtido) << texto;
  }
  QTextDocument doc;
  // One byte past the limit is refused, and plain text is not exempt.
  EXPECT_THROW(RtfParaDocumento(std::string(util::kMaxRtf + 1, 'a'), doc), std::length_error);
}

// What a rich edit shows of each sample, by hand; RtfParaTexto also gives
// the list markers Word writes as text.
struct Fixture {
  const char* arquivo;
  // A "\r\n" inside an entry is a line break within that paragraph; TextoDoDocumento gives the
  // same pair for both kinds of break.
  std::vector<std::string> paragrafos;
  // May be shorter than paragrafos, or empty when no marker is expected, but not longer: its
  // positions are used to index the paragraphs.
  std::vector<std::string> marcadores;  // RtfParaTexto's marker at each paragraph's start
};

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> f = {
      {"wordpad_ordem.rtf",
       {"Ordem de Serviço 4471", "Peça: eixo de transmissão, lote A-17, cor vermelha e destaque.",
        "Operações:", "Tornear diâmetro 32 mm", "Fresar rasgo de chaveta", "Conferir com o calibre №5",
        "Liberar para a montagem", "Tempo previsto: 2h — antigo novo", "Responsável: João {turno B}\r\nramal 2231", ""},
       {}},
      {"word_instrucao.rtf",
       {"Instrução de trabalho – Prensa 3",
        "Antes de ligar a prensa, leia o manual em http://intranet/prensa3 e confira os “itens críticos”:",
        "Proteção da cortina de luz", "Sensor esquerdo", "Pressão do óleo: 180 bar", "Lubrificação semanal",
        "Esquema:", " Tabela de torque:", "Parafuso M8\t25 N·m\t", "Revisão\u00A03 — aprovada", ""},
       {"", "", "·\t", "o\t", "1.\t", "2.\t", "", "", "", "", ""}},
  };
  return f;
}

std::string Junta(const std::vector<std::string>& partes) {
  std::string s;
  // An empty last entry gives a closing line break: {"fim", ""} becomes "fim\r\n".
  for (size_t i = 0; i < partes.size(); ++i) s += (i ? "\r\n" : "") + partes[i];
  return s;
}

TEST_F(Rtf, OtherWritersTextIsAllThere) {
  for (const Fixture& f : Fixtures()) {
    const std::string rtf = LeFixture(f.arquivo);
    QTextDocument doc;
    RtfParaDocumento(rtf, doc);
    EXPECT_EQ(Junta(f.paragrafos), TextoDoDocumento(doc)) << f.arquivo;
    std::vector<std::string> comMarcadores = f.paragrafos;
    // RtfParaTexto keeps the marker as text, "1.\t" before the item, where the document has a real
    // list and its text has no marker.
    for (size_t i = 0; i < f.marcadores.size(); ++i) comMarcadores[i] = f.marcadores[i] + comMarcadores[i];
    EXPECT_EQ(Em1252(Junta(comMarcadores)), util::RtfParaTexto(rtf)) << f.arquivo;
    // Written again and read back, nothing is lost either.
    QTextDocument denovo;
    RtfParaDocumento(DocumentoParaRtf(doc), denovo);
    // Formatting is compared too, so the writer has to cover whatever the reader took from another
    // program's RTF.
    EXPECT_EQ(Descreve(doc), Descreve(denovo)) << f.arquivo;
  }
}

TEST_F(Rtf, WordPadFormattingIsUnderstood) {
  QTextDocument doc;
  RtfParaDocumento(LeFixture("wordpad_ordem.rtf"), doc);
  const std::vector<Paragrafo> p = Descreve(doc);
  ASSERT_EQ(10u, p.size());
  EXPECT_EQ("Calibri", doc.defaultFont().family().toStdString());
  EXPECT_EQ(Qt::AlignHCenter, p[0].alinhamento);
  EXPECT_TRUE(p[0].caracteres[0].negrito);
  EXPECT_EQ(16, p[0].caracteres[0].tamanho);
  // RTF measures in twips, 1440 to the inch; at 96 pixels per inch that is 15 to a pixel, so 200
  // twips are 13.33 pixels.
  EXPECT_DOUBLE_EQ(200 / 15.0, p[0].depois);
  const std::string linha = p[1].texto;
  // The look of the first character of trecho, which must occur in the line. The part before it is
  // converted to a QString because caracteres counts UTF-16 units: "Peça: " is 7 bytes in front of
  // "eixo" but the index is 6.
  const auto em = [&](const std::string& trecho) {
    return p[1].caracteres[QString::fromStdString(linha.substr(0, linha.find(trecho))).size()];
  };
  EXPECT_FALSE(em("Peça").italico);
  EXPECT_EQ(11, em("Peça").tamanho);
  EXPECT_TRUE(em("eixo").italico);
  EXPECT_TRUE(em("A-17").sublinhado);
  EXPECT_FALSE(em(", cor").sublinhado);
  EXPECT_EQ("#ff0000", em("vermelha").cor);
  EXPECT_EQ("", em(" e destaque").cor);
  EXPECT_EQ("#ffff00", em("destaque").fundo);
  // Bullets, then numbers, each one list of two.
  EXPECT_EQ(QTextListFormat::ListDisc, p[3].lista);
  EXPECT_EQ(QTextListFormat::ListDisc, p[4].lista);
  EXPECT_EQ(1, p[4].item);
  EXPECT_EQ(QTextListFormat::ListDecimal, p[5].lista);
  EXPECT_EQ(1, p[6].item);
  EXPECT_EQ(-1, p[7].lista);
  // A level 1 list is already indented by one indentWidth, so only the rest of the 720 twips is
  // left as margin: 48 pixels less Qt's default 40 gives 8.
  EXPECT_DOUBLE_EQ(720 / 15.0 - doc.indentWidth(), p[3].esquerda);
  EXPECT_DOUBLE_EQ(0, p[3].primeira);  // the marker's hanging indent is the list's own
  EXPECT_EQ("Courier New", p[3].caracteres[QString::fromUtf8("Tornear diâmetro ").size()].familia);
  EXPECT_EQ(Qt::AlignRight, p[7].alinhamento);
  EXPECT_EQ(QTextCharFormat::AlignSuperScript, p[7].caracteres[QString::fromUtf8("Tempo previsto: 2").size()].vertical);
  EXPECT_TRUE(p[7].caracteres[QString::fromUtf8("Tempo previsto: 2h — ").size()].riscado);
  EXPECT_TRUE(p[7].imagens.empty());  // a metafile: no picture, no text lost
}

TEST_F(Rtf, WordFormattingIsUnderstood) {
  QTextDocument doc;
  RtfParaDocumento(LeFixture("word_instrucao.rtf"), doc);
  const std::vector<Paragrafo> p = Descreve(doc);
  ASSERT_EQ(11u, p.size());
  EXPECT_EQ("Times New Roman", doc.defaultFont().family().toStdString());
  EXPECT_EQ(Qt::AlignHCenter, p[0].alinhamento);
  EXPECT_EQ("Arial", p[0].caracteres[0].familia);
  EXPECT_TRUE(p[0].caracteres[0].negrito);
  EXPECT_EQ(14, p[0].caracteres[0].tamanho);
  EXPECT_EQ(Qt::AlignJustify, p[1].alinhamento);
  const size_t link = QString::fromUtf8("Antes de ligar a prensa, leia o manual em ").size();
  EXPECT_EQ("http://intranet/prensa3", p[1].caracteres[link].link);
  EXPECT_EQ("#0563c1", p[1].caracteres[link].cor);
  EXPECT_EQ("", p[1].caracteres[link - 1].link);
  EXPECT_EQ("Calibri", p[1].caracteres[0].familia);
  // The list table: bullets, a circle on the second level, numbers.
  EXPECT_EQ(QTextListFormat::ListDisc, p[2].lista);
  EXPECT_EQ(1, p[2].nivel);
  EXPECT_TRUE(p[2].caracteres[0].italico);
  EXPECT_EQ(QTextListFormat::ListCircle, p[3].lista);
  EXPECT_EQ(2, p[3].nivel);
  EXPECT_EQ("#008000", p[3].caracteres[0].cor);
  EXPECT_EQ(QTextListFormat::ListDecimal, p[4].lista);
  EXPECT_EQ(QTextListFormat::ListDecimal, p[5].lista);
  EXPECT_EQ(1, p[5].item);
  EXPECT_TRUE(p[5].caracteres[0].riscado);
  EXPECT_EQ(-1, p[6].lista);
  // The PNG of the shape, at its goal size; the metafile beside it is not read.
  ASSERT_EQ(1u, p[7].imagens.size());
  EXPECT_EQ("3x2:3x2 ff0000 ff00 ff ffffff 0 808080", p[7].imagens[0]);
}

TEST_F(Rtf, BrokenAndHostileRtfGivesWhatCanBeRead) {
  // The second text of each pair is what must survive. In the first case the font table is never
  // closed, so everything belongs to it and nothing is left. \bin3 announces three raw bytes, so
  // xyz is picture data and not text.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Sem fim", ""},
      {"{\\rtf1 a{\\pict\\pngblip 0102zz}b}", "ab"},  // not a picture
      {"{\\rtf1 a{\\pict\\pngblip\\bin3 xyz}b}", "ab"},
      {"{\\rtf1 a\\cf99 b\\highlight-3 c\\f77 d\\fs0 e\\ls9\\ilvl99 f}", "abcdef"},  // indexes past their tables
      {"{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc255{\\leveltext x;}}\\listid5}}"
       "{\\*\\listoverridetable{\\listoverride\\listid5\\ls1}}\\ls1 sem marcador\\par}",
       "sem marcador\r\n"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK}{\\fldrslt texto}}}", "texto"},
  };
  for (const auto& [rtf, texto] : casos) {
    QTextDocument doc;
    RtfParaDocumento(rtf, doc);
    EXPECT_EQ(texto, TextoDoDocumento(doc)) << rtf;
    EXPECT_EQ(Em1252(texto), util::RtfParaTexto(rtf)) << rtf;
  }
  // A list whose level has no marker is no list.
  QTextDocument doc;
  // Case 4 is the one with \levelnfc255; a case added before it shifts the index.
  RtfParaDocumento(casos[4].first, doc);
  EXPECT_EQ(nullptr, doc.begin().textList());

  // Deep nesting costs no stack.
  std::string fundo = "{\\rtf1 topo";
  // Each round opens a group whose state has to be restored at its closing brace; a reader calling
  // itself once per group would risk overflowing the stack at 100000 levels.
  for (int i = 0; i < 100000; ++i) fundo += "{\\b ";
  fundo += "fundo";
  for (int i = 0; i < 100000; ++i) fundo += '}';
  fundo += " fim}";
  RtfParaDocumento(fundo, doc);
  // The word at the bottom is dropped, but the braces around it are still matched, so the text
  // after the last of them is read as part of the outer group.
  EXPECT_EQ("topo fim", TextoDoDocumento(doc));
}

}  // namespace
}  // namespace vyn::ui
