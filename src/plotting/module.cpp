// What log.curvedeck is made of: its vocabulary, its imports and its three
// functions, one row each, which the shell builds the module from.
//
// The line numbers are those of the module's own source as its traceback
// entries show it ("log\curvedeck"): the import lines 1 to 3 at the top, a
// function's definition line (reported when its arguments cannot be
// bound), and in the bodies the line of each statement (reported when that
// statement fails; the bodies say which line each step belongs to).
#include "plotting/plotting.hpp"
#include "plotting/vocabulary.hpp"
#include "shell/description.hpp"

namespace curvedeck {

Names names;
Texts texts;
Ints ints;

namespace {

#define CURVEDECK_SLOT(field, value) {&names.field, value},
const TextConstant name_constants[] = {CURVEDECK_NAMES(CURVEDECK_SLOT)};
#undef CURVEDECK_SLOT

#define CURVEDECK_SLOT(field, value) {&texts.field, value},
const TextConstant text_constants[] = {CURVEDECK_TEXTS(CURVEDECK_SLOT)};
#undef CURVEDECK_SLOT

#define CURVEDECK_SLOT(field, value) {&ints.field, value},
const IntConstant int_constants[] = {CURVEDECK_INTS(CURVEDECK_SLOT)};
#undef CURVEDECK_SLOT

// In the order they are made and bound.
const ImportRow imports[] = {
    {&names.pd, &names.pandas, false, 1},
    {&names.plt, &names.matplotlib_pyplot, true, 2},
    {&names.os, &names.os, false, 3},
};

// One row per function, in the order they are made and bound: name,
// traceback name, definition line, parameter count, local count, locals
// (the parameters first), the last parameter's default, body. Laid out by
// hand, a row's facts on its first line and its locals after them.
// clang-format off
const FunctionRow functions[] = {
    {&names.get_train_data, "log.curvedeck.get_train_data", 5, 2, 5,
     {&names.log_file, &names.scale, &names.result, &names.iters, &names.loss},
     NULL, get_train_data},
    {&names.get_test_data, "log.curvedeck.get_test_data", 11, 2, 6,
     {&names.log_file, &names.scale, &names.result, &names.iters, &names.accuracy, &names.loss},
     NULL, get_test_data},
    {&names.show_logs, "log.curvedeck.show_logs", 18, 3, 12,
     {&names.train_log, &names.test_log, &names.scale, &names.train_iters, &names.train_loss,
      &names.log_dir, &names.log_name, &names.fig, &names.test_iters, &names.accuracy,
      &names.test_loss, &names.sp},
     &ints.default_scale, show_logs},
};
// clang-format on

template <typename T, std::size_t count>
constexpr std::size_t count_of(const T (&)[count]) {
    return count;
}

}  // namespace

const ModuleDescription module_description = {
    name_constants, count_of(name_constants), text_constants, count_of(text_constants),
    int_constants,  count_of(int_constants),  imports,        count_of(imports),
    functions,      count_of(functions),
};

}  // namespace curvedeck
