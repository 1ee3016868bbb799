#include "runlog/calendar.hpp"

namespace runlog {

const int days_in_month[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

const int64_t microseconds_per_day = 86400LL * 1000000LL;

// Days before each month in a year without 29 February.
const int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int day_of_year(int month, int day, bool leap_year) {
    return days_before_month[month - 1] + day - 1 + (leap_year && month > 2 ? 1 : 0);
}

}  // namespace

int64_t Calendar::stamp(int month, int day, int64_t microsecond_of_day) {
    if (!started_ || month != month_ || day != day_) {
        bool leap_day = month == 2 && day == 29;
        if (!started_) {
            started_ = true;
            leap_year_ = leap_day;
            day_number_ = 0;
        } else {
            bool leap_year = leap_year_ || leap_day;
            int year_length = leap_year ? 366 : 365;
            int forward = day_of_year(month, day, leap_year) - day_of_year(month_, day_, leap_year);
            if (forward < 0) forward += year_length;
            // A line from another thread stamped just before midnight can
            // follow one stamped just after: one day back, not a year on.
            if (forward == year_length - 1) {
                return (day_number_ - 1) * microseconds_per_day + microsecond_of_day;
            }
            bool new_year = month < month_ || (month == month_ && day < day_);
            leap_year_ = new_year ? leap_day : leap_year;
            day_number_ += forward;
        }
        month_ = month;
        day_ = day;
    }
    return day_number_ * microseconds_per_day + microsecond_of_day;
}

}  // namespace runlog
