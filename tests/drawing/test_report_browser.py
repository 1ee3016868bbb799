"""plot's HTML report in a real browser: headless Chromium, one for the
module, cut off from the network. The page loads from disk with nothing
from outside, draws the image's panels and runs, smooths as
curves.smooth does, and its legend, filter box, log-y boxes, x-axis menu
and linked x axes do what they say."""
from __future__ import absolute_import, division, print_function

import re
import sys
import time

import numpy
import pytest

pytestmark = pytest.mark.skipif(sys.version_info[0] < 3, reason='the report is Python 3 only')

from log import curves  # noqa: E402
from log.drawing import report  # noqa: E402
from support import browser  # noqa: E402
from support.browser import wait_for  # noqa: E402
from support.plot_support import run_command, write_parsed_run  # noqa: E402

LABELS = ['alpha', 'beta', '</script><b>gamma</b>']
EPOCH_ITERS = 500


@pytest.fixture(scope='module')
def page(tmpdir_factory):
    """A report of three runs (the last named with markup), the learning
    rate, epochs on x, and few enough points kept that the reduction
    works."""
    directory = tmpdir_factory.mktemp('report')
    logs = [write_parsed_run(directory, name='run%d' % index, rows=150 + 25 * index)
            for index in range(3)]
    path = directory.join('report.html')
    arguments = ['plot'] + logs + ['--out', str(path), '--no-show', '--lr', '--smooth', '0.6',
                                   '--x', 'epochs', '--epoch-iters', str(EPOCH_ITERS),
                                   '--max-points', '40']
    for label in LABELS:
        arguments += ['--label', label]
    status, out, err = run_command(arguments)
    assert (status, err) == (0, ''), err
    return path


@pytest.fixture(scope='module')
def driver():
    missing = browser.missing_browser()
    if missing:
        pytest.skip(missing)
    started = browser.start_chromium()
    yield started
    started.quit()


@pytest.fixture
def opened(driver, page):
    browser.open_report(driver, page)
    return driver


def curve_traces(driver):
    return [trace for trace in browser.page_traces(driver) if trace['meta']['role'] == 'curve']


def markup_outside_scripts(html):
    return re.sub(r'<script\b[^>]*>.*?</script>', '', html, flags=re.S)


def test_the_page_loads_from_disk_with_nothing_from_outside(opened, page):
    html = page.read_text('utf-8')
    assert not re.search(r'''(src|href)\s*=\s*["']?\s*(https?:)?//''', markup_outside_scripts(html),
                         re.I)
    assert len(re.findall(r'<script\b', html)) == 3  # Plotly, the data, the page: all inline
    resources = opened.execute_script(
        'return performance.getEntriesByType("resource").map(function (e) { return e.name; })')
    assert resources == []
    linked = opened.execute_script('''
        return Array.from(document.querySelectorAll("[src], [href]"), function (element) {
          return element.getAttribute("src") || element.getAttribute("href"); });''')
    assert not [link for link in linked if re.match(r'(https?:)?//', link)]
    errors = [entry for entry in opened.get_log('browser') if entry['level'] == 'SEVERE']
    assert errors == []


def test_the_panels_and_runs_are_the_images(opened, page):
    data = browser.embedded_data(page)
    titles = opened.execute_script('''
        return window.curvedeckReport.figure.layout.annotations.map(function (a) {
          return a.text; });''')
    assert titles == ['loss (training and test)', 'accuracy (test)', 'learning rate']
    legend = opened.execute_script('''
        return Array.from(document.querySelectorAll(".legend .legendtext"), function (t) {
          return t.textContent; });''')
    assert legend == LABELS + ['training', 'test']
    # The markup of a run's name is shown as its text, never run.
    assert opened.execute_script('return document.querySelectorAll(".legend b").length') == 0
    assert opened.title == ', '.join(LABELS)
    traces = curve_traces(opened)
    assert [(trace['meta']['panel'], trace['meta']['run']) for trace in traces] == \
        [(0, 0), (0, 0), (0, 1), (0, 1), (0, 2), (0, 2), (1, 0), (1, 1), (1, 2),
         (2, 0), (2, 1), (2, 2)]
    assert data['colours'][:3] == ['#1f77b4', '#ff7f0e', '#2ca02c']


def set_smoothing(driver, weight):
    driver.execute_script('''
        var slider = document.getElementById("smooth");
        slider.value = arguments[0];
        slider.dispatchEvent(new Event("input"));''', str(weight))


def choose_x_axis(driver, name):
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element('id', 'x-axis')).select_by_value(name)


@pytest.mark.parametrize('x_axis, weight', [('epochs', 0.6), ('iters', 0.999), ('hours', 0.9),
                                            ('iters', 0.001)])
def test_the_pages_smoothing_is_pythons(opened, page, x_axis, weight):
    data = browser.embedded_data(page)
    choose_x_axis(opened, x_axis)
    set_smoothing(opened, weight)
    wait_for(lambda: opened.execute_script('return window.curvedeckReport.state.smooth')
             == weight)
    axis = [axis for axis in data['axes'] if axis['name'] == x_axis][0]
    traces = iter(curve_traces(opened))
    changed = []
    for panel in data['panels']:
        for line in panel['lines']:
            trace = next(traces)
            points = line['points'][axis['clock']]
            x = report.embedded_array(data, points['x']) / axis['divisor']
            y = report.embedded_array(data, points['y'])
            expected = y if panel['learning_rate'] else curves.smooth(x, y, weight, axis['span'])
            numpy.testing.assert_allclose(trace['x'], x, rtol=1e-12)
            numpy.testing.assert_allclose(trace['y'], expected, rtol=1e-6)
            changed.append(not numpy.allclose(expected, y))
    # The training loss at least, under a weight that smooths visibly: a
    # test loss logged far apart compared with the smoothing is held to
    # its own points.
    assert changed[0] or weight < 0.5


def run_visibility(driver):
    """For each run, the visibility of its curves in all the panels."""
    shown = {}
    for trace in curve_traces(driver):
        shown.setdefault(trace['meta']['run'], set()).add(trace['visible'])
    return [shown[run] for run in sorted(shown)]


def test_the_legend_switches_a_run_in_every_panel(opened):
    from selenium.webdriver.common.action_chains import ActionChains
    def click_beta():
        entries = opened.find_elements('css selector', '.legend .legendtoggle')
        ActionChains(opened).move_to_element(entries[1]).click().perform()

    click_beta()
    wait_for(lambda: run_visibility(opened)[1] == {"legendonly"}, message=lambda: run_visibility(opened))
    assert run_visibility(opened) == [{True}, {'legendonly'}, {True}]
    time.sleep(0.5)  # not a double click (Plotly's doubleClickDelay is 300 ms)
    click_beta()
    wait_for(lambda: run_visibility(opened) == [{True}] * 3)


def colour_pixels_per_panel(driver, colour):
    """How many pixels of the colour each panel's plot area shows on the
    screen, as a person sees it (the legend's swatches left out)."""
    from PIL import Image
    import io
    areas = driver.execute_script('''
        var ratio = window.devicePixelRatio || 1;
        return Array.from(document.querySelectorAll('rect.nsewdrag'), function (area) {
          var box = area.getBoundingClientRect();
          return [box.left * ratio, box.top * ratio, box.right * ratio, box.bottom * ratio];
        });''')
    screen = numpy.asarray(Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert('RGB'),
                           dtype=int)
    wanted = numpy.array([int(colour[index:index + 2], 16) for index in (1, 3, 5)])
    counts = []
    for left, top, right, bottom in areas:
        area = screen[int(top):int(bottom), int(left):int(right)]
        counts.append(int((numpy.abs(area - wanted).max(axis=2) <= 8).sum()))
    return counts


def test_a_run_switched_off_leaves_every_panel_on_the_screen(opened, page):
    from selenium.webdriver.common.action_chains import ActionChains
    colours = browser.embedded_data(page)['colours']
    opened.set_window_size(1400, 1800)
    drawn = [colour_pixels_per_panel(opened, colour) for colour in colours[:2]]
    assert [len(counts) for counts in drawn] == [3, 3]  # the panels' plot areas
    # Each run draws in the panels of loss and accuracy (in the learning
    # rate's, where all runs logged 0.01, the last one drawn covers them).
    assert all(count > 20 for counts in drawn for count in counts[:2]), drawn
    entries = opened.find_elements('css selector', '.legend .legendtoggle')
    ActionChains(opened).move_to_element(entries[1]).click().perform()
    wait_for(lambda: not any(colour_pixels_per_panel(opened, colours[1])),
             message=lambda: colour_pixels_per_panel(opened, colours[1]))
    assert all(count > 20 for count in colour_pixels_per_panel(opened, colours[0])[:2])


HOVERED_RAW = re.compile(r'(alpha|beta|gamma)\S* \((training|test)\) raw: (\S+) \(iteration (\d+)\)')


def test_hover_reads_the_logs_values_under_the_cursor(opened):
    from selenium.webdriver.common.action_chains import ActionChains
    # The loss panel's plot area, at a third and at two thirds of its width.
    area = opened.find_elements('css selector', 'rect.nsewdrag')[0]
    width = area.size['width']
    read = []
    for fraction in (1 / 3.0, 2 / 3.0):
        ActionChains(opened).move_to_element_with_offset(
            area, int(width * (fraction - 0.5)), 0).perform()
        wait_for(lambda: HOVERED_RAW.search(hover_text(opened)), message=lambda: hover_text(opened))
        read.append(HOVERED_RAW.findall(hover_text(opened)))
    for entries in read:
        # Every run's loss (its line nearest the cursor), each a value of
        # its log at the iteration shown (write_parsed_run: 2.5 / (row + 1) in
        # training, 3 / (row + 1) in test, a row every 100 iterations).
        assert set(name for name, _, _, _ in entries) == set(['alpha', 'beta', 'gamma'])
        for name, phase, value, iteration in entries:
            numerator = 2.5 if phase == 'training' else 3.0
            assert float(value) == pytest.approx(numerator / (int(iteration) / 100 + 1), rel=1e-5)
    assert read[0] != read[1]


def hover_text(driver):
    return driver.execute_script(
        'var layer = document.querySelector(".hoverlayer"); return layer ? layer.textContent : "";')


def test_the_filter_keeps_the_runs_whose_name_matches(opened):
    box = opened.find_element('id', 'filter')
    box.send_keys('GAM')
    wait_for(lambda: run_visibility(opened) == [{False}, {False}, {True}])
    assert opened.execute_script(
        'return document.querySelectorAll(".legend .traces").length') == 3  # and the two styles
    box.clear()
    box.send_keys('a')
    wait_for(lambda: run_visibility(opened) == [{True}] * 3)


def axis_layout(driver, name):
    return driver.execute_script(
        'var axis = window.curvedeckReport.figure.layout[arguments[0]];'
        'return {type: axis.type, range: axis.range,'
        ' title: axis.title && axis.title.text};', name)


def test_the_log_y_box_of_a_panel_scales_it_alone(opened):
    assert [axis_layout(opened, name)['type'] for name in ('yaxis', 'yaxis2', 'yaxis3')] == \
        ['linear', 'linear', 'linear']  # a constant learning rate: no log scale of its own
    opened.find_element('css selector', '#log-y input[data-panel="0"]').click()
    wait_for(lambda: axis_layout(opened, 'yaxis')['type'] == 'log')
    assert [axis_layout(opened, name)['type'] for name in ('yaxis2', 'yaxis3')] == \
        ['linear', 'linear']


def test_the_x_axis_menu_offers_the_runs_axes(opened, page):
    data = browser.embedded_data(page)
    offered = opened.execute_script('''
        return Array.from(document.querySelectorAll("#x-axis option"), function (o) {
          return o.textContent; });''')
    assert offered == ['iterations', 'epochs (500 iterations each)', 'hours']
    assert axis_layout(opened, 'xaxis3')['title'] == 'epochs (500 iterations each)'
    choose_x_axis(opened, 'hours')
    wait_for(lambda: axis_layout(opened, 'xaxis3')['title'] == 'hours')
    first = curve_traces(opened)[0]
    hours = report.embedded_array(
        data, data['panels'][0]['lines'][0]['points']['hours']['x'])
    numpy.testing.assert_allclose(first['x'], hours, rtol=1e-12)
    assert hours[-1] == pytest.approx((0.4 * 149 + 0.05) / 3600, rel=1e-6)


def test_the_x_axes_move_together_until_unlinked(opened):
    def zoom_first(low, high):
        opened.execute_script('Plotly.relayout(window.curvedeckReport.figure,'
                              ' {"xaxis.range": [arguments[0], arguments[1]]});', low, high)

    zoom_first(2.0, 10.0)
    wait_for(lambda: axis_layout(opened, 'xaxis3')['range'] == [2.0, 10.0])
    opened.find_element('id', 'link-x').click()
    wait_for(lambda: not opened.execute_script('return window.curvedeckReport.state.linked'))
    zoom_first(4.0, 6.0)
    wait_for(lambda: axis_layout(opened, 'xaxis')['range'] == [4.0, 6.0])
    assert axis_layout(opened, 'xaxis3')['range'] != [4.0, 6.0]


def test_a_panel_starts_without_the_opening_spike_as_the_image_does(driver, tmpdir):
    log_path = tmpdir.join('spiky.log.train')
    iterations = numpy.arange(0, 5001, 100)
    losses = numpy.concatenate([[80.0], numpy.linspace(3, 1, len(iterations) - 1)])
    log_path.write('NumIters,Seconds,LearningRate,loss\n' + ''.join(
        '%d,%g,0.01,%r\n' % (iteration, iteration / 10.0, float(loss))
        for iteration, loss in zip(iterations, losses)))
    page_path = tmpdir.join('spiky.html')
    status, out, err = run_command(['plot', str(log_path), '--out', str(page_path), '--no-show'])
    assert (status, err) == (0, ''), err
    browser.open_report(driver, page_path)
    low, high = driver.execute_script(
        'return window.curvedeckReport.figure._fullLayout.yaxis.range')
    assert 3 < high < 3.2 and 0.8 < low < 1
    assert driver.find_element('id', 'spike-note').text == \
        'first points left out of the y range (--full-y shows them): loss above 3'
    # The whole curve is there, the spike too: a double click shows it.
    assert max(curve_traces(driver)[0]['y']) == 80


def test_each_panel_starts_on_its_own_x_range_and_then_moves_with_the_others(driver, tmpdir):
    long_run = write_parsed_run(tmpdir, name='long', rows=200)
    short_run = write_parsed_run(tmpdir, name='short', rows=20, test_every=2)
    # The long run logs no accuracy: its test log has the loss alone. The
    # accuracy panel holds the short run alone.
    tmpdir.join('long.log.test').write('NumIters,Seconds,LearningRate,loss\n' + ''.join(
        '%d,%d,0.01,1.5\n' % (iteration, iteration // 10) for iteration in range(0, 20000, 1000)))
    page_path = tmpdir.join('report.html')
    status, out, err = run_command(['plot', long_run, short_run, '--out', str(page_path),
                                    '--no-show'])
    assert (status, err) == (0, ''), err
    browser.open_report(driver, page_path)
    titles = driver.execute_script(
        'return window.curvedeckReport.figure.layout.annotations.map(function (a) {'
        ' return a.text; });')
    accuracy_axis, loss_axis = [
        'xaxis' + (str(titles.index(title) + 1) if titles.index(title) else '')
        for title in ('accuracy (test)', 'loss (training and test)')]

    def full_range(name):
        return driver.execute_script(
            'return window.curvedeckReport.figure._fullLayout[arguments[0]].range;', name)

    assert full_range(accuracy_axis)[1] < 0.2 * full_range(loss_axis)[1]
    driver.execute_script('var update = {}; update[arguments[0] + ".range"] = [3, 9];'
                          'Plotly.relayout(window.curvedeckReport.figure, update);', loss_axis)
    wait_for(lambda: full_range(accuracy_axis) == [3, 9])
