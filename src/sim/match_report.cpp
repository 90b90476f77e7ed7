/*
 * Formats result rows for the console without sorting them, so the rows must already be ranked
 * when they arrive: the first row gets rank 1 whatever its score.
 */
#include "sim/match_report.h"

#include "core/log.h"

namespace flink {

std::string pad_right(const std::string& text, size_t width) {
  size_t chars = 0;
  // "Zoé" is four bytes but three characters, since the second byte of "é" (0xA9) is skipped; a
  // width of 12 therefore adds nine blanks and the columns stay aligned.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;  // continuation bytes belong to the previous character
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

std::vector<std::string> match_results_lines(int match_number, double elapsed_s, const std::vector<ResultRow>& rows) {
  std::vector<std::string> lines;
  lines.push_back(strfmt("[match] --- results (match %d, %.0f s) ---", match_number, elapsed_s));
  int rank = 0;
  for (const ResultRow& r : rows) {
    const StatsRecord& s = r.stats;
    lines.push_back(strfmt("[match]  %d. %s %7.1f pts | dmg %6.1f | fed %6.1f | feeder %5.1f s (%5.1f unc.) | KOs %lld | bugs %lld",
                           ++rank, pad_right(r.name, 12).c_str(), r.score, stat_real(s, "damage_dealt"),
                           stat_real(s, "fed"), stat_real(s, "feeder_s"), stat_real(s, "uncontested_feeder_s"),
                           stat_whole(s, "kos_dealt"), stat_whole(s, "bugs")));
  }
  return lines;
}

}  // namespace flink
