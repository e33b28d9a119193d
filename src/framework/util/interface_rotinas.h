#pragma once
// The small routines the framework's controls, grids and screens share that
// need no window: the numeric key filter, the image fit, brush and
// scheduler-colour tables, the script stub and the plain text of rich-text
// values. The routines that change controls come with the desktop
// framework.
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/mem_table_cursor.h"
#include "framework/util/globais.h"  // TColor

namespace vyn::util {

// Keeps a digit and the control characters 3 (copy), 8 (backspace), 13
// (Enter), 22 (paste), 24 (cut) and 127; any other key becomes 0 (the key
// press is swallowed).
void VerificaTeclaNumerica(char32_t& tecla);

// "ifmNormal" 0, "ifmStretch" 1, "ifmProportionalStretch" 2, "ifmFit" 3,
// "ifmFill" 4 (exact names); anything else: no value.
std::optional<int> StrToModoAjusteImagem(std::string_view nome);

// The desktop framework's brush styles, in its order.
enum class TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
// 0 solid, 1 backward diagonal, 2 forward diagonal, 3 cross, 4 diagonal
// cross, 5 horizontal, 6 vertical; any other code: the default.
TBrushStyle RetornaEstiloBrush(int codigo, TBrushStyle padrao);

// The production scheduler's colour codes 0-8 (and -2, white): their names
// and colours; other codes give "" and the caller's default colour.
std::string CorPreactor(int codigo);
TColor CorPreactorColor(int codigo, TColor padrao);

// Scripts are not run by the utility library: shows the information box
// "Nao executa script em utlitario" and answers false.
bool ExecutaScript(const void* objeto, int valor, std::string_view texto);

// The plain text of a rich-text value (RtfParaTexto); a value that is not
// RTF comes back as it is.
std::string LimpaFormatacaoTextoRTF(std::string_view rtf);
// The same for a field of the cursor's current record (NULL: "").
// std::out_of_range for an unknown field.
std::string LimpaFormatacaoRichEdit(const MemTableCursor& fonte, std::string_view campo);

}  // namespace vyn::util
