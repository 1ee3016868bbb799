// show_logs: the loss curves above and the accuracy below (or the training
// loss alone when there is no test log), saved as a JPEG beside the training
// log and shown on screen.
#include "plotting/plotting.hpp"
#include "plotting/vocabulary.hpp"
#include "shell/calls.hpp"

namespace curvedeck {

namespace {

// Calls the module global `reader` (looked up now, so a rebinding in the
// module takes effect) with the log and the scale, and unpacks its result
// into `count` values.
bool read_through(PyObject* reader_name, PyObject* log, PyObject* scale, Py_ssize_t count, Owned* values) {
    Owned reader = lookup_global(reader_name);
    if (!reader) return false;
    Owned data = call2(reader.get(), log, scale);
    if (!data) return false;
    // The values hold references of their own, so `data` may go when this returns.
    return unpack(data.get(), count, values);
}

// os.path.<function>, with `os` looked up anew.
Owned os_path_function(PyObject* function_name) {
    // The three lookups run in the order the expression is evaluated, and the first to fail leaves
    // its exception pending.
    Owned os = lookup_global(names.os);
    if (!os) return Owned();
    Owned path = get_attr(os.get(), names.path);
    if (!path) return Owned();
    return get_attr(path.get(), function_name);
}

// plt.<function>, with `plt` looked up anew.
Owned pyplot_function(PyObject* function_name) {
    Owned plt = lookup_global(names.plt);
    if (!plt) return Owned();
    return get_attr(plt.get(), function_name);
}

// fig.add_subplot(code), where the code's digits are rows, columns and position: 211 is the first
// of two stacked panels, 212 the second.
Owned add_panel(PyObject* fig, PyObject* subplot_code) {
    Owned add_subplot = get_attr(fig, names.add_subplot);
    if (!add_subplot) return Owned();
    return call1(add_subplot.get(), subplot_code);
}

// sp.set_title(template.format(scale)); set_title is fetched first.
bool set_panel_title(PyObject* sp, PyObject* title_template, PyObject* scale) {
    Owned set_title = get_attr(sp, names.set_title);
    if (!set_title) return false;
    Owned format = get_attr(title_template, names.format);
    if (!format) return false;
    // A scale of 10 turns "{} iters vs. loss" into "10 iters vs. loss".
    Owned title = call1(format.get(), scale);
    if (!title) return false;
    // Owned converts to bool only explicitly, hence the cast; the call's result is dropped once
    // tested.
    return static_cast<bool>(call1(set_title.get(), title.get()));
}

// sp.plot(x, y, label=label); the label is the text the legend shows for this curve.
bool plot_labelled(PyObject* sp, PyObject* x, PyObject* y, PyObject* label) {
    Owned plot = get_attr(sp, names.plot);
    if (!plot) return false;
    // Borrowed pointers, good for the length of the call because the caller holds both objects.
    PyObject* positional[] = {x, y};
    return static_cast<bool>(call_with_keyword(plot.get(), positional, 2, names.label, label));
}

// sp.plot(x, y), for the accuracy panel, which gets no legend.
bool plot_unlabelled(PyObject* sp, PyObject* x, PyObject* y) {
    Owned plot = get_attr(sp, names.plot);
    if (!plot) return false;
    return static_cast<bool>(call2(plot.get(), x, y));
}

// sp.legend(loc="best"). It has to follow the plot calls, because it collects the labelled curves
// present at that moment.
bool add_legend(PyObject* sp) {
    Owned legend = get_attr(sp, names.legend);
    if (!legend) return false;
    return static_cast<bool>(call_with_keyword(legend.get(), NULL, 0, names.loc, names.best));
}

// plt.savefig(os.path.join(log_dir, log_name + ".jpg")).
bool save_image(PyObject* log_dir, PyObject* log_name) {
    // savefig is fetched before the path is built, as Python evaluates a callee before its
    // arguments.
    Owned savefig = pyplot_function(names.savefig);
    if (!savefig) return false;
    Owned join = os_path_function(names.join);
    if (!join) return false;
    // The suffix is appended, not swapped in: "train.log" becomes "train.log.jpg".
    Owned image_name = Owned::adopt(PyNumber_Add(log_name, texts.image_suffix));
    if (!image_name) return false;
    Owned image_path = call2(join.get(), log_dir, image_name.get());
    if (!image_path) return false;
    return static_cast<bool>(call1(savefig.get(), image_path.get()));
}

bool show_figure() {
    Owned show = pyplot_function(names.show);
    if (!show) return false;
    return static_cast<bool>(call0(show.get()));
}

// The upper panel with both losses and a legend, the lower with accuracy.
bool draw_two_panels(PyObject* fig, PyObject* test_log, PyObject* scale, PyObject* train_iters,
                     PyObject* train_loss, int& line) {
    // `line` is set before each step, so that when the step fails it already names the line to
    // report.
    line = 25;
    // The order is that of the tuple get_test_data returns, with accuracy before the loss.
    Owned test[3];  // test_iters, accuracy, test_loss
    if (!read_through(names.get_test_data, test_log, scale, 3, test)) return false;
    // These are borrowed from `test`, which keeps them alive until the function returns.
    PyObject* test_iters = test[0].get();
    PyObject* accuracy = test[1].get();
    PyObject* test_loss = test[2].get();
    line = 28;
    Owned sp = add_panel(fig, ints.subplot_upper);
    if (!sp) return false;
    line = 29;
    if (!set_panel_title(sp.get(), texts.loss_title, scale)) return false;
    line = 30;
    if (!plot_labelled(sp.get(), train_iters, train_loss, names.train_loss)) return false;
    line = 31;
    if (!plot_labelled(sp.get(), test_iters, test_loss, texts.test_loss_label)) return false;
    line = 32;
    if (!add_legend(sp.get())) return false;
    line = 34;
    // Assigning drops this function's reference to the upper panel; the figure keeps that panel
    // itself.
    sp = add_panel(fig, ints.subplot_lower);
    if (!sp) return false;
    line = 35;
    if (!set_panel_title(sp.get(), texts.accuracy_title, scale)) return false;
    line = 36;
    return plot_unlabelled(sp.get(), test_iters, accuracy);
}

// One panel with the training loss and a legend.
bool draw_one_panel(PyObject* fig, PyObject* scale, PyObject* train_iters, PyObject* train_loss, int& line) {
    line = 39;
    Owned sp = add_panel(fig, ints.subplot_single);
    if (!sp) return false;
    line = 40;
    if (!set_panel_title(sp.get(), texts.loss_title, scale)) return false;
    line = 41;
    if (!plot_labelled(sp.get(), train_iters, train_loss, names.loss)) return false;
    line = 42;
    return add_legend(sp.get());
}

}  // namespace

// Reads the training log first, so a log that cannot be read fails before a figure exists. The
// test log is read later, and only if it exists.
PyObject* show_logs(PyObject* const* arguments, int& line) {
    PyObject* train_log = arguments[0];
    PyObject* test_log = arguments[1];
    PyObject* scale = arguments[2];
    line = 19;
    Owned train[2];  // train_iters, train_loss
    if (!read_through(names.get_train_data, train_log, scale, 2, train)) return NULL;
    line = 20;
    Owned split = os_path_function(names.split);
    if (!split) return NULL;
    // For "logs/train.log" this gives ("logs", "train.log"), from which save_image later makes the
    // image's path.
    Owned parts = call1(split.get(), train_log);
    if (!parts) return NULL;
    Owned log_path[2];  // log_dir, log_name
    if (!unpack(parts.get(), 2, log_path)) return NULL;
    parts.reset();
    line = 22;
    Owned figure = pyplot_function(names.figure);
    if (!figure) return NULL;
    // pyplot makes the new figure its current one, which is how savefig and show find it later
    // without being given `fig`.
    Owned fig = call0(figure.get());
    if (!fig) return NULL;
    line = 24;
    Owned exists = os_path_function(names.exists);
    if (!exists) return NULL;
    Owned test_log_exists = call1(exists.get(), test_log);
    if (!test_log_exists) return NULL;
    // Gives 1, 0 or -1, the last when the truth test itself raised; it must be ruled out before
    // the value picks a branch, as -1 would count as true.
    int two_panels = PyObject_IsTrue(test_log_exists.get());
    if (two_panels < 0) return NULL;
    test_log_exists.reset();
    bool drawn = two_panels
                     ? draw_two_panels(fig.get(), test_log, scale, train[0].get(), train[1].get(), line)
                     : draw_one_panel(fig.get(), scale, train[0].get(), train[1].get(), line);
    if (!drawn) return NULL;
    // The drawing moved `line` on through its own steps, so it is set again here. Saving comes
    // before showing because the figure may be gone once its window is closed.
    line = 44;
    if (!save_image(log_path[0].get(), log_path[1].get())) return NULL;
    line = 45;
    if (!show_figure()) return NULL;
    Py_RETURN_NONE;
}

}  // namespace curvedeck
