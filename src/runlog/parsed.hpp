// A parsed log: the CSV file of one table that a log converter writes,
// "NumIters,Seconds,LearningRate,..." and then one row a line.
#ifndef RUNLOG_PARSED_HPP
#define RUNLOG_PARSED_HPP

#include <cstdint>

#include "runlog/errors.hpp"
#include "runlog/tables.hpp"

namespace runlog {

// Tells whether a line is the header of a parsed log: a field NumIters.
bool is_parsed_header(const char* begin, const char* end);

class ParsedReader {
  public:
    ParsedReader(Table* table, Problem* problem) : table_(table), problem_(problem) {}

    // One whole line, without its line end.
    void read_line(const char* begin, const char* end, uint64_t line_number);

    bool wants_handover() const { return wants_handover_; }
    void handed_over() { wants_handover_ = false; }

  private:
    void read_header(const char* begin, const char* end, uint64_t line_number);
    void read_row(const char* begin, const char* end, uint64_t line_number);

    Table* table_;
    Problem* problem_;
    Names header_;
    size_t iterations_column_ = 0;  // NumIters in the header
    Array<double> row_;
    bool wants_handover_ = false;
};

}  // namespace runlog

#endif
