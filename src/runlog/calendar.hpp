// The dates of a console log's lines, which have no year, counted forward
// into one clock.
#ifndef RUNLOG_CALENDAR_HPP
#define RUNLOG_CALENDAR_HPP

#include <cstdint>

namespace runlog {

// Days in each month, February's 29 included.
extern const int days_in_month[12];

// Counts the yearless dates of log lines forward: past midnight, the end of
// a month and the new year. February has 29 days only in a year whose log
// shows the 29th.
class Calendar {
  public:
    // Microseconds since the first date seen began.
    int64_t stamp(int month, int day, int64_t microsecond_of_day);

  private:
    bool started_ = false;
    int month_ = 0;
    int day_ = 0;
    bool leap_year_ = false;
    int64_t day_number_ = 0;
};

}  // namespace runlog

#endif
