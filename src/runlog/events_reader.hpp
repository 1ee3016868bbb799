// The type log.runlog.EventReader, the scalars of one run's event files
// read record by record, the type of what its scans return, and crc32c(),
// the records' checksum as the tests check it.
#ifndef RUNLOG_EVENTS_READER_HPP
#define RUNLOG_EVENTS_READER_HPP

#include "common/interpreter.hpp"

namespace runlog {

extern PyTypeObject event_reader_type;
// log.runlog.EventScan, the named tuple that EventReader.scan() returns.
extern PyTypeObject event_scan_type;

// Ready the types once, at import; false with an exception pending.
bool ready_event_reader_type();
bool ready_event_scan_type();

extern const char crc32c_doc[];
PyObject* crc32c_function(PyObject* self, PyObject* args);

}  // namespace runlog

#endif
