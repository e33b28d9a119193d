#pragma once
// The Portuguese texts of the standard dialogs: Qt's standard buttons and
// the titles and captions of the framework's own boxes, given by a
// translator installed at start, before any dialog is shown. Nothing is
// translated back.
#include <QString>
#include <QTranslator>

#include <array>

namespace vyn::ui {

struct TraducaoDialogo {
  const char* original;  // the standard English text
  const char* traducao;
};
inline constexpr std::array<TraducaoDialogo, 17> kTraducoesDialogos = {{
    {"&Yes", "&Sim"},
    {"OK", "Ok"},
    {"Cancel", "Cancelar"},
    {"&No", "&Não"},
    {"Warning", "Aviso"},
    {"Error", "Erro"},
    {"Information", "Informação"},
    {"Confirm", "Confirme"},
    {"&Help", "&Ajuda"},
    {"No help available", "Não há arquivo de ajuda"},
    {"Help", "Ajuda"},
    {"&Abort", "&Abortar"},
    {"&Retry", "&Repetir"},
    {"&Ignore", "&Ignorar"},
    {"&All", "&Todos"},
    {"N&o to All", "N&ão para Todos"},
    {"Yes to &All", "Sim para &Todos"},
}};

// The translation context of the framework's own dialog texts.
inline constexpr char kContextoDialogos[] = "VYN";

// Answers the texts above in our context and in Qt's dialog contexts (where
// Qt spells a few of them its own way: "Abort", "&OK", ...); nothing else.
class TraducaoDialogos : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return false; }
};

// Installs the translator in the application, once; it lives as long as
// the application.
void InstalaTraducaoDialogos();

// A standard English dialog text in Portuguese ("Confirm" -> "Confirme").
QString TextoDialogo(const char* original);

}  // namespace vyn::ui
