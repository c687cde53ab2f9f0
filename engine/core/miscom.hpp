#pragma once
// The common statements that every statement loop offers its words to (SET,
// DISPlay, IF, WHILE, FOR, @-streams, procedures, buffers, OPEN/CLOSe, SYSTem
// and others). In a block whose action is not GO it consumes every word, so no
// handler runs inside skipped code.
#include <string_view>

namespace qvx {

// used is set when the word was taken.
void miscom(std::string_view prompt, bool& used);

// ---- definition statements ---------------------------------------------------------------
// miscom recognises these keywords and hands the rest of the statement over.
// They are entered with the keyword as the current word; prompt is the
// caller's prompt. They live with DEFINE, module files, procedures and buffers.
void miscom_define(std::string_view prompt);     // DEFINE ( ... )
void miscom_module(std::string_view prompt);     // MACRO / MODULE replayed from the loop buffer
void miscom_procedure(std::string_view prompt);  // PROCedure name ( ... ) ... ENDProcedure
void miscom_call(std::string_view prompt);       // CALL name ( ... )
void miscom_buffer(std::string_view prompt);     // BUFFer name ... END

}  // namespace qvx
