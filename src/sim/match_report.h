// The console printout of a finished match.
#pragma once

#include "sim/match_scoring.h"

#include <string>
#include <vector>

namespace flink {

// The heading "[match] --- results (match N, S s) ---" and one line per ranked row, ranks from 1.
std::vector<std::string> match_results_lines(int match_number, double elapsed_s, const std::vector<ResultRow>& rows);

// `text` padded with blanks to `width` characters (UTF-8 sequences count as one); never cut.
std::string pad_right(const std::string& text, size_t width);

}  // namespace flink
