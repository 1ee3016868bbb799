// The plotting's vocabulary: every name it looks up, binds, passes as a
// keyword or lists among a function's locals, its literal texts and its
// integers, each made once at import by the shell from the tables in
// module.cpp.
#ifndef CURVEDECK_VOCABULARY_HPP
#define CURVEDECK_VOCABULARY_HPP

#include <Python.h>

namespace curvedeck {

// Interned names: field, text.
#define CURVEDECK_NAMES(X)                    \
    X(accuracy, "accuracy")                   \
    X(add_subplot, "add_subplot")             \
    X(best, "best")                           \
    X(exists, "exists")                       \
    X(fig, "fig")                             \
    X(figure, "figure")                       \
    X(format, "format")                       \
    X(get_test_data, "get_test_data")         \
    X(get_train_data, "get_train_data")       \
    X(iters, "iters")                         \
    X(join, "join")                           \
    X(label, "label")                         \
    X(legend, "legend")                       \
    X(loc, "loc")                             \
    X(log_dir, "log_dir")                     \
    X(log_file, "log_file")                   \
    X(log_name, "log_name")                   \
    X(loss, "loss")                           \
    X(lr, "lr")                               \
    X(matplotlib_pyplot, "matplotlib.pyplot") \
    X(names, "names")                         \
    X(os, "os")                               \
    X(pandas, "pandas")                       \
    X(path, "path")                           \
    X(pd, "pd")                               \
    X(plot, "plot")                           \
    X(plt, "plt")                             \
    X(read_csv, "read_csv")                   \
    X(result, "result")                       \
    X(savefig, "savefig")                     \
    X(scale, "scale")                         \
    X(set_title, "set_title")                 \
    X(show, "show")                           \
    X(show_logs, "show_logs")                 \
    X(sp, "sp")                               \
    X(split, "split")                         \
    X(test_iters, "test_iters")               \
    X(test_log, "test_log")                   \
    X(test_loss, "test_loss")                 \
    X(tm, "tm")                               \
    X(to_numeric, "to_numeric")               \
    X(train_iters, "train_iters")             \
    X(train_log, "train_log")                 \
    X(train_loss, "train_loss")               \
    X(values, "values")

// Literal texts, plain (not interned).
#define CURVEDECK_TEXTS(X)                     \
    X(loss_title, "{} iters vs. loss")         \
    X(accuracy_title, "{} iters vs. accuracy") \
    X(test_loss_label, "test loss")            \
    X(image_suffix, ".jpg")

// Integers made into objects: field, value. slice_start is 1 so that sampling skips row 0, which
// holds the header line; default_scale is what show_logs uses when no scale is given. The subplot
// codes read as rows, columns and position, so 111 is a single panel filling the figure.
#define CURVEDECK_INTS(X)  \
    X(slice_start, 1)      \
    X(default_scale, 10)   \
    X(subplot_single, 111) \
    X(subplot_upper, 211)  \
    X(subplot_lower, 212)

// Turns a table row into a field and ignores its value. module.cpp expands the same tables with
// another macro that pairs each field's address with its value, so a row added to a table reaches
// both places.
#define CURVEDECK_DECLARE_FIELD(field, value) PyObject* field;

// Each field points to a str object. One of them is itself called `names`, so names.names is the
// keyword passed to read_csv.
struct Names {
    CURVEDECK_NAMES(CURVEDECK_DECLARE_FIELD)
};

// The two titles are templates whose {} is filled with the scale by str.format.
struct Texts {
    CURVEDECK_TEXTS(CURVEDECK_DECLARE_FIELD)
};

// Python objects rather than C integers, so they can be passed to calls and slices as they are.
struct Ints {
    CURVEDECK_INTS(CURVEDECK_DECLARE_FIELD)
};

#undef CURVEDECK_DECLARE_FIELD

// Defined once in module.cpp. As globals they start out null, so the plotting functions must not
// run before the shell has filled them.
extern Names names;
// Users borrow these pointers and must not release them.
extern Texts texts;
extern Ints ints;

}  // namespace curvedeck

#endif
