// The report's page: draws the curves embedded in #curvedeck-data with
// Plotly, and redraws them whenever a control changes (smoothing, the x
// axis, a panel's log scale, the runs shown, the linked x axes).
// Names from the logs reach the page as text: through textContent in the
// controls, and escaped for Plotly, which reads its strings as markup.
// Served by `serve` (data.live), the page also takes the server's pushed
// changes (a WebSocket) and asks it for each zoomed window's points.
(function (drawReport) {
  'use strict';

  // What every drawing of the page is made with.
  var CONFIG = { scrollZoom: true, responsive: true, displaylogo: false, doubleClick: 'reset' };

  // Served, the page's script comes before its data, which the server
  // writes once its first poll has read the logs. Meanwhile Plotly draws,
  // out of sight, a figure of the kind the page draws (four panels of raw
  // and smoothed lines with their hover texts) and throws it away: its
  // code has then run once, which the first drawing of the curves would
  // otherwise pay for. Not when the data has come already, as it has when
  // Plotly's script took long to load: then it would only hold them up.
  function warmUp() {
    var navigation = performance.getEntriesByType('navigation')[0];
    if (navigation && navigation.responseEnd > 0) {
      return;
    }
    var scratch = document.createElement('div');
    scratch.setAttribute('aria-hidden', 'true');
    scratch.style.cssText = 'position: absolute; left: -10000px; top: 0; width: 800px; ' +
      'height: 800px; visibility: hidden;';
    document.body.appendChild(scratch);
    var x = [];
    var y = [];
    for (var index = 0; index < 1000; index++) {
      x.push(index);
      y.push(1.5 + Math.sin(index / 10));
    }
    var traces = [{ type: 'scatter', mode: 'lines', x: [null], y: [null], name: 'run',
      legendgroup: 'run', hoverinfo: 'skip' }];
    var layout = { title: { text: 'warm-up' }, height: 800, hovermode: 'x unified',
      showlegend: true, annotations: [] };
    for (var panel = 0; panel < 4; panel++) {
      var suffix = panel ? String(panel + 1) : '';
      var row = Math.floor(panel / 2);
      var column = panel % 2;
      layout['xaxis' + suffix] = { domain: [column / 2, column / 2 + 0.45],
        anchor: 'y' + suffix, showgrid: true, uirevision: 'x', title: { text: 'x' } };
      layout['yaxis' + suffix] = { domain: [0.55 - row / 2, 1 - row / 2],
        anchor: 'x' + suffix, type: panel === 3 ? 'log' : 'linear', uirevision: 'y',
        exponentformat: 'none', range: [-1, 1], autorange: false, title: { text: 'y' } };
      layout.annotations.push({ text: 'panel', showarrow: false, xref: 'paper', yref: 'paper',
        x: column / 2 + 0.22, y: 1 - row / 2, xanchor: 'center', yanchor: 'bottom' });
      [[1, 0.3, 'solid'], [1.5, 1, 'dash']].forEach(function (style) {
        traces.push({ type: 'scatter', mode: 'lines', x: x, y: y, customdata: x, name: 'run',
          legendgroup: 'run', showlegend: false, xaxis: 'x' + suffix, yaxis: 'y' + suffix,
          opacity: style[1], line: { width: style[0], dash: style[2] },
          hovertemplate: '%{fullData.name}: %{y:.6g} (iteration %{customdata:.0f})' +
            '<extra></extra>' });
      });
    }
    var thrownAway = function () {
      Plotly.purge(scratch);
      scratch.remove();
    };
    Plotly.newPlot(scratch, traces, layout, CONFIG).then(thrownAway, thrownAway);
  }

  if (document.getElementById('curvedeck-data')) {
    drawReport(CONFIG);
  } else {
    document.addEventListener('DOMContentLoaded', function () { drawReport(CONFIG); });
    warmUp();
  }
}(function (config) {
  'use strict';

  // The constants of log/curves/smoothing.py.
  var SMOOTHING_POINTS_PER_SPAN = 1000;
  var SMOOTHING_RAMP_LENGTHS = 3.0;
  var RAW_OPACITY = 0.3;
  var GREY = '#808080';
  // The image's room above and below a y range (log/drawing/canvas.py).
  var Y_MARGIN = 0.05;
  // How long the live page waits before it opens its stream again: the
  // first time, then twice as long after each try that never opened, up
  // to the most.
  var RECONNECT_FIRST_MS = 1000;
  var RECONNECT_MOST_MS = 10000;
  var reconnectMs = RECONNECT_FIRST_MS;

  var data = JSON.parse(document.getElementById('curvedeck-data').textContent);

  function decodeFloats(text) {
    var bytes = atob(text);
    var buffer = new Uint8Array(bytes.length);
    for (var index = 0; index < bytes.length; index++) {
      buffer[index] = bytes.charCodeAt(index);
    }
    return Float64Array.from(new Float32Array(buffer.buffer));
  }

  function plotlyText(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  // smooth() of log/curves/smoothing.py: the debiased exponential moving
  // average of the piecewise linear curve through the points, decaying by
  // `weight` over each 1/1000 of `span`. Non-finite points stay as they
  // are and do not move the average.
  function smooth(x, y, weight, span) {
    if (!(weight > 0) || !(span > 0 && isFinite(span))) {
      return y;
    }
    var rate = -Math.log(weight) / (span / SMOOTHING_POINTS_PER_SPAN);
    var finite = [];
    for (var index = 0; index < y.length; index++) {
      if (isFinite(x[index]) && isFinite(y[index])) {
        finite.push(index);
      }
    }
    if (!finite.length) {
      return y;
    }
    var xs = new Float64Array(finite.length);
    var ys = new Float64Array(finite.length);
    var low = Infinity;
    var high = -Infinity;
    for (var at = 0; at < finite.length; at++) {
      xs[at] = x[finite[at]];
      ys[at] = y[finite[at]];
      low = Math.min(low, ys[at]);
      high = Math.max(high, ys[at]);
    }
    if (low === high) {
      return y;
    }
    var averages = smoothFinite(xs, ys, rate, weight);
    var result = Float64Array.from(y);
    for (var kept = 0; kept < finite.length; kept++) {
      result[finite[kept]] = averages[kept];
    }
    return result;
  }

  // The filter's recurrence s_i = exp(-e_i) s_(i-1) + b_i, step by step,
  // with the inflow b of each step as _smooth_finite builds it: the
  // share of the step's change caught up with (its series for short
  // steps), and for steps longer than SMOOTHING_RAMP_LENGTHS the curve
  // that reaches the later point within that length and stays there.
  function smoothFinite(x, y, rate, weight) {
    var count = y.length;
    var rampTaken = -Math.expm1(-SMOOTHING_RAMP_LENGTHS);
    var rampCaughtUp = 1.0 - rampTaken / SMOOTHING_RAMP_LENGTHS;
    var averages = new Float64Array(count);
    var state = 0.0;
    var cumulative = 0.0;
    var first = 0.0;
    for (var index = 0; index < count; index++) {
      var exponent = index === 0 ? -Math.log(weight)
        : Math.max(x[index] - x[index - 1], 0.0) * rate;
      var taken = -Math.expm1(-exponent);
      var caughtUp = 0.0;
      if (index > 0) {
        caughtUp = exponent < 1e-2
          ? exponent * (0.5 - exponent * (1.0 / 6 - exponent * (1.0 / 24 - exponent / 120)))
          : 1.0 - taken / exponent;
      }
      var previous = index === 0 ? y[0] : y[index - 1];
      var inflow = (taken - caughtUp) * previous + caughtUp * y[index];
      if (index > 0 && exponent > SMOOTHING_RAMP_LENGTHS) {
        var held = Math.exp(SMOOTHING_RAMP_LENGTHS - exponent);
        inflow = held * ((rampTaken - rampCaughtUp) * y[index - 1] + rampCaughtUp * y[index])
          + (1.0 - held) * y[index];
      }
      state = Math.exp(-exponent) * state + inflow;
      cumulative += exponent;
      if (index === 0) {
        first = cumulative;
        averages[0] = y[0];
        continue;
      }
      var gathered = -Math.expm1(Math.log(weight) - (cumulative - first));
      averages[index] = state / gathered;
    }
    return averages;
  }

  // What the controls say; each change redraws from it.
  var state = {
    smooth: data.smooth,
    xAxis: data.x_axis,
    linked: true,
    filter: '',
    runOn: data.runs.map(function () { return true; }),
    logY: data.panels.map(function (panel) { return panel.log_y; }),
    // The x window zoomed into of each panel, on the axis shown.
    windows: {}
  };

  // A line's points on one clock, as references into `arrays` (decoded:
  // the page's own, or those a message from the server carried).
  function decodedPoints(embedded, arrays) {
    return {
      x: arrays[embedded.x],
      y: arrays[embedded.y],
      iteration: embedded.iteration !== undefined ? arrays[embedded.iteration] : null
    };
  }

  function decodedClocks(line, arrays) {
    var clocks = {};
    Object.keys(line.points).forEach(function (clock) {
      clocks[clock] = decodedPoints(line.points[clock], arrays);
    });
    return clocks;
  }

  // The points of each line on each clock. The page's arrays are decoded
  // once; the lines refer to them by index, several lines to one array
  // where they share it.
  function decodedPanels(data) {
    var arrays = data.arrays.map(decodeFloats);
    return data.panels.map(function (panel) {
      return panel.lines.map(function (line) { return decodedClocks(line, arrays); });
    });
  }

  var points = decodedPanels(data);
  // The points of the zoomed windows the server sent, by panel and line:
  // {clock, values}; they stand in for the line's points on that clock.
  var zoomed = {};

  function axisOf(name) {
    return data.axes.filter(function (axis) { return axis.name === name; })[0];
  }

  function runShown(run) {
    var wanted = state.filter.toLowerCase();
    return data.runs[run].toLowerCase().indexOf(wanted) >= 0;
  }

  function visibility(run, drawn) {
    if (!runShown(run)) {
      return false;
    }
    if (!drawn) {
      return false;
    }
    return state.runOn[run] ? true : 'legendonly';
  }

  // The x, y and iterations of one line as the controls want them: on
  // the chosen axis (epochs: the iterations divided), y without the values
  // a log scale cannot show on a log-scaled panel of losses.
  function lineValues(panelIndex, lineIndex) {
    var axis = axisOf(state.xAxis);
    var zoomedLine = zoomed[panelIndex] && zoomed[panelIndex][lineIndex];
    var embedded = zoomedLine && zoomedLine.clock === axis.clock ? zoomedLine.values
      : points[panelIndex][lineIndex][axis.clock];
    var x = embedded.x;
    var iterations = embedded.iteration || embedded.x;
    if (axis.divisor !== 1) {
      x = embedded.x.map(function (value) { return value / axis.divisor; });
    }
    var y = embedded.y;
    var panel = data.panels[panelIndex];
    if (state.logY[panelIndex] && panel.lower_is_better) {
      y = y.map(function (value) { return value > 0 ? value : NaN; });
    }
    return { x: x, y: y, iterations: iterations, span: axis.span };
  }

  function axisId(panelIndex, letter) {
    return panelIndex === 0 ? letter : letter + (panelIndex + 1);
  }

  function traces() {
    var made = [];
    var drawnRuns = {};
    var smoothing = state.smooth > 0;
    data.panels.forEach(function (panel, panelIndex) {
      panel.lines.forEach(function (line, lineIndex) {
        var values = lineValues(panelIndex, lineIndex);
        var smoothed = smoothing && !panel.learning_rate;
        var name = plotlyText(data.runs[line.run]);
        // Which of the run's lines of the panel it is, where it has two.
        var phase = panel.learning_rate ? '' : line.dashed ? ' (test)' : ' (training)';
        var common = {
          // A line of one point is drawn as a dot, as the image draws it.
          type: 'scatter', mode: values.x.length === 1 ? 'lines+markers' : 'lines',
          x: values.x, customdata: values.iterations,
          name: name, legendgroup: 'run' + line.run,
          xaxis: axisId(panelIndex, 'x'), yaxis: axisId(panelIndex, 'y')
        };
        var style = {
          color: data.colours[line.run], dash: line.dashed ? 'dash' : 'solid',
          shape: panel.learning_rate ? 'hv' : 'linear'
        };
        made.push(Object.assign({}, common, {
          y: values.y, opacity: RAW_OPACITY, showlegend: false,
          line: Object.assign({ width: 1 }, style),
          visible: visibility(line.run, smoothed),
          hovertemplate: '%{fullData.name}' + phase +
            ' raw: %{y:.6g} (iteration %{customdata:.0f})<extra></extra>',
          meta: { run: line.run, panel: panelIndex, role: 'raw' }
        }));
        made.push(Object.assign({}, common, {
          y: smoothed ? smooth(values.x, values.y, state.smooth, values.span) : values.y,
          showlegend: false,
          line: Object.assign({ width: 1.5 }, style),
          visible: visibility(line.run, true),
          hovertemplate: smoothed
            ? '%{fullData.name}' + phase + ' smoothed: %{y:.6g}<extra></extra>'
            : '%{fullData.name}' + phase +
              ': %{y:.6g} (iteration %{customdata:.0f})<extra></extra>',
          meta: { run: line.run, panel: panelIndex, role: 'curve' }
        }));
        drawnRuns[line.run] = true;
      });
    });
    return made.concat(runKeys(drawnRuns), styleKeys());
  }

  // The legend's entry of each run drawn: a solid line of its colour, as
  // the image's legend has it, whichever of its lines comes first.
  function runKeys(drawnRuns) {
    return data.runs.map(function (name, run) { return run; }).filter(function (run) {
      return drawnRuns[run];
    }).map(function (run) {
      return {
        type: 'scatter', mode: 'lines', x: [null], y: [null], name: plotlyText(data.runs[run]),
        legendgroup: 'run' + run, line: { color: data.colours[run], dash: 'solid', width: 1.5 },
        showlegend: runShown(run), visible: visibility(run, true),
        hoverinfo: 'skip', meta: { run: run, role: 'key' }
      };
    });
  }

  // The legend's training and test entries, when the figure shows both.
  function styleKeys() {
    var dashed = {};
    data.panels.forEach(function (panel) {
      if (!panel.learning_rate) {
        panel.lines.forEach(function (line) { dashed[line.dashed] = true; });
      }
    });
    if (!(dashed[true] && dashed[false])) {
      return [];
    }
    return [['training', 'solid'], ['test', 'dash']].map(function (key) {
      return {
        type: 'scatter', mode: 'lines', x: [null], y: [null], name: key[0],
        legendgroup: 'style', line: { color: GREY, dash: key[1] }, hoverinfo: 'skip',
        meta: { role: 'style' }
      };
    });
  }

  // The y range a panel starts on (the image's: its bulk when an opening
  // spike was left out, or --ylim), on the scale shown, with the image's
  // margins where it has them; null for Plotly's own range of every point.
  function startingYRange(panel, logScale) {
    var range = panel.y_range;
    if (!range) {
      return null;
    }
    var low = range.low;
    var high = range.high;
    if (logScale) {
      if (!(low > 0 && high > 0)) {
        return null;
      }
      low = Math.log10(low);
      high = Math.log10(high);
    }
    var margin = range.margins ? Y_MARGIN * (high - low) : 0;
    return [low - margin, high + margin];
  }

  function layout() {
    var rows = data.rows;
    var columns = data.columns;
    var height = rows * data.row_pixels;
    var gapX = columns > 1 ? 0.08 : 0;
    var gapY = 70 / height;
    var made = {
      title: { text: plotlyText(data.title) },
      height: height + data.title_pixels + 60,
      margin: { t: data.title_pixels, b: 60, l: 70, r: 20 },
      hovermode: 'x unified',
      showlegend: true,
      annotations: []
    };
    var axis = axisOf(state.xAxis);
    data.panels.forEach(function (panel, panelIndex) {
      var row = Math.floor(panelIndex / columns);
      var column = panelIndex % columns;
      var xDomain = [column / columns + (column ? gapX / 2 : 0),
        (column + 1) / columns - (column < columns - 1 ? gapX / 2 : 0)];
      var yDomain = [Math.max(0, 1 - (row + 1) / rows + gapY / 2),
        Math.min(1, 1 - row / rows - gapY / 2)];
      var xAxis = {
        domain: xDomain, anchor: axisId(panelIndex, 'y'),
        uirevision: state.xAxis + (state.linked ? ' linked' : ''), showgrid: true
      };
      if (panelIndex >= data.panels.length - columns) {
        xAxis.title = { text: plotlyText(axis.label) };
      }
      made['xaxis' + (panelIndex ? panelIndex + 1 : '')] = xAxis;
      var yAxis = {
        domain: yDomain, anchor: axisId(panelIndex, 'x'),
        type: state.logY[panelIndex] ? 'log' : 'linear',
        uirevision: state.xAxis + (state.logY[panelIndex] ? ' log' : ''),
        title: { text: plotlyText(panel.y_label) }, exponentformat: 'none'
      };
      var yRange = startingYRange(panel, state.logY[panelIndex]);
      if (yRange) {
        yAxis.range = yRange;
        yAxis.autorange = false;
      }
      made['yaxis' + (panelIndex ? panelIndex + 1 : '')] = yAxis;
      made.annotations.push({
        text: plotlyText(panel.title), showarrow: false, xref: 'paper', yref: 'paper',
        x: (xDomain[0] + xDomain[1]) / 2, y: yDomain[1], xanchor: 'center', yanchor: 'bottom',
        font: { size: 14 }
      });
    });
    return made;
  }

  var figure = document.getElementById('figure');

  function redraw() {
    return Plotly.react(figure, traces(), layout(), config);
  }

  // A click on a run in the legend shows or hides it in every panel; a
  // double click shows it alone, or every run again.
  function toggleRun(event) {
    var meta = event.data[event.curveNumber].meta;
    if (meta.role !== 'style') {
      state.runOn[meta.run] = !state.runOn[meta.run];
      redraw();
    }
    return false;
  }

  function isolateRun(event) {
    var meta = event.data[event.curveNumber].meta;
    if (meta.role !== 'style') {
      var alone = state.runOn.every(function (on, run) { return on === (run === meta.run); });
      state.runOn = state.runOn.map(function (on, run) { return alone || run === meta.run; });
      redraw();
    }
    return false;
  }

  function addControls() {
    var smoothing = document.getElementById('smooth');
    var shown = document.getElementById('smooth-value');
    smoothing.value = String(state.smooth);
    shown.textContent = state.smooth.toFixed(3);
    smoothing.addEventListener('input', function () {
      state.smooth = Number(smoothing.value);
      shown.textContent = state.smooth.toFixed(3);
      redraw();
    });
    var axes = document.getElementById('x-axis');
    data.axes.forEach(function (axis) {
      var option = document.createElement('option');
      option.value = axis.name;
      option.textContent = axis.label;
      axes.appendChild(option);
    });
    axes.value = state.xAxis;
    axes.addEventListener('change', function () {
      state.xAxis = axes.value;
      state.windows = {};
      zoomed = {};
      redraw();
    });
    var linked = document.getElementById('link-x');
    linked.addEventListener('change', function () {
      state.linked = linked.checked;
      redraw();
    });
    var filter = document.getElementById('filter');
    filter.addEventListener('input', function () {
      state.filter = filter.value;
      redraw();
    });
    addLogYBoxes();
  }

  function addLogYBoxes() {
    var logY = document.getElementById('log-y');
    data.panels.forEach(function (panel, panelIndex) {
      var label = document.createElement('label');
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = state.logY[panelIndex];
      box.dataset.panel = String(panelIndex);
      box.addEventListener('change', function () {
        state.logY[panelIndex] = box.checked;
        redraw();
      });
      label.appendChild(box);
      label.appendChild(document.createTextNode(' ' + panel.title));
      logY.appendChild(label);
    });
  }

  // The live page: a reset brings the whole data (a run, a panel or a line
  // more), an update the points of the runs that changed.
  function takeData(newData) {
    var panelsBefore = data.panels.map(function (panel) { return panel.title; }).join('\n');
    var axesBefore = data.axes.map(function (axis) { return axis.name; }).join(' ');
    data = newData;
    points = decodedPanels(data);
    state.runOn = data.runs.map(function (name, run) { return state.runOn[run] !== false; });
    if (data.panels.map(function (panel) { return panel.title; }).join('\n') !== panelsBefore) {
      state.logY = data.panels.map(function (panel) { return panel.log_y; });
      var logY = document.getElementById('log-y');
      logY.querySelectorAll('label').forEach(function (label) { logY.removeChild(label); });
      addLogYBoxes();
      state.windows = {};
    }
    if (data.axes.map(function (axis) { return axis.name; }).join(' ') !== axesBefore) {
      resetAxisMenu();
    }
    document.title = data.title;
    showSpikeNote();
    refresh();
  }

  function resetAxisMenu() {
    var axes = document.getElementById('x-axis');
    axes.textContent = '';
    data.axes.forEach(function (axis) {
      var option = document.createElement('option');
      option.value = axis.name;
      option.textContent = axis.label;
      axes.appendChild(option);
    });
    if (!axisOf(state.xAxis)) {
      state.xAxis = data.axes[0].name;
      state.windows = {};
    }
    axes.value = state.xAxis;
  }

  // The line under the figure on the panels whose opening spike is left
  // out of their starting y range.
  function showSpikeNote() {
    document.getElementById('spike-note').textContent = data.spike_note;
  }

  function takeUpdate(update) {
    data.version = update.version;
    data.axes = update.axes;
    data.spike_note = update.spike_note;
    update.y_ranges.forEach(function (range, panelIndex) {
      data.panels[panelIndex].y_range = range;
    });
    showSpikeNote();
    var arrays = update.arrays.map(decodeFloats);
    update.panels.forEach(function (changed) {
      changed.lines.forEach(function (line) {
        points[changed.panel][line.line] = decodedClocks(line, arrays);
      });
    });
    report.messages += 1;
    refresh();
  }

  // Redraws, with the zoomed windows asked for again when there are any.
  function refresh() {
    if (Object.keys(state.windows).length) {
      return loadWindows();
    }
    zoomed = {};
    return redraw();
  }

  function xAxisName(panelIndex) {
    return 'xaxis' + (panelIndex ? panelIndex + 1 : '');
  }

  // What a relayout event did to a panel's x axis: the range [low, high]
  // it zoomed to, 'auto' when it went back to the panel's own data, or
  // null when it left the axis alone.
  function xRangeIn(event, panelIndex) {
    var name = xAxisName(panelIndex);
    var range = event[name + '.range'] || (name + '.range[0]' in event
      ? [event[name + '.range[0]'], event[name + '.range[1]']] : null);
    if (range) {
      return [Number(range[0]), Number(range[1])];
    }
    return event[name + '.autorange'] ? 'auto' : null;
  }

  var linking = false;

  // The x axes linked: a zoom in one panel, or its undoing, is given to
  // every other panel. Each starts on the x range of its own data, as the
  // image's panels do (a panel of one short run is not squeezed beside a
  // long one), and from the first zoom on they move together.
  function linkXAxes(event) {
    if (linking || !state.linked) {
      return;
    }
    var given = null;
    data.panels.forEach(function (panel, panelIndex) {
      given = given || xRangeIn(event, panelIndex);
    });
    if (!given) {
      return;
    }
    var update = {};
    data.panels.forEach(function (panel, panelIndex) {
      if (given === 'auto') {
        update[xAxisName(panelIndex) + '.autorange'] = true;
      } else {
        update[xAxisName(panelIndex) + '.range'] = given.slice();
      }
    });
    linking = true;
    var done = function () { linking = false; };
    Plotly.relayout(figure, update).then(done, done);
  }

  // A zoom (or its undoing) in a panel of the live page: the windows to
  // ask the server for; with the x axes linked, every panel's.
  function takeRelayout(event) {
    var changed = false;
    data.panels.forEach(function (panel, panelIndex) {
      var range = xRangeIn(event, panelIndex);
      var panels = state.linked ? data.panels.map(function (_, index) { return index; })
        : [panelIndex];
      if (range === 'auto') {
        panels.forEach(function (index) { delete state.windows[index]; });
        changed = true;
      } else if (range) {
        panels.forEach(function (index) { state.windows[index] = range.slice(); });
        changed = true;
      }
    });
    if (changed) {
      refresh();
    }
  }

  var windowRequests = 0;

  // Asks the server for each zoomed panel's lines over its window alone,
  // reduced as the whole run is, so that no spike in it is lost; redraws
  // once all have come, unless a later zoom asked again meanwhile.
  function loadWindows() {
    var request = ++windowRequests;
    var axis = axisOf(state.xAxis);
    var found = {};
    var asked = [];
    Object.keys(state.windows).forEach(function (panelIndex) {
      var range = state.windows[panelIndex];
      var low = Math.min(range[0], range[1]) * axis.divisor;
      var high = Math.max(range[0], range[1]) * axis.divisor;
      var runs = {};
      data.panels[panelIndex].lines.forEach(function (line) { runs[line.run] = true; });
      found[panelIndex] = {};
      Object.keys(runs).forEach(function (run) {
        var query = 'data?run=' + run + '&panel=' + panelIndex + '&clock=' +
          encodeURIComponent(axis.clock) + '&x0=' + low + '&x1=' + high;
        asked.push(fetch(query).then(function (response) {
          return response.ok ? response.json() : { lines: [] };
        }).then(function (reply) {
          var arrays = (reply.arrays || []).map(decodeFloats);
          reply.lines.forEach(function (line) {
            found[panelIndex][line.line] = {
              clock: axis.clock, values: decodedPoints(line.points, arrays)
            };
          });
        }));
      });
    });
    return Promise.all(asked).then(function () {
      if (request === windowRequests) {
        zoomed = found;
        report.windowsLoaded = request;
        return redraw();
      }
    });
  }

  // The server's stream, a WebSocket beside the page's own address; when it
  // closes (the server restarted, the machine slept) it is opened again,
  // from the version the page has, sooner after a stream that had lasted.
  function follow() {
    var address = new URL('events?instance=' + encodeURIComponent(data.instance) +
                          '&version=' + encodeURIComponent(data.version), window.location.href);
    address.protocol = address.protocol === 'https:' ? 'wss:' : 'ws:';
    address.hash = '';
    var source = new WebSocket(address.href);
    var opened = false;
    source.addEventListener('open', function () {
      opened = true;
      reconnectMs = RECONNECT_FIRST_MS;
    });
    source.addEventListener('message', function (event) {
      var message = JSON.parse(event.data);
      if (message.kind === 'reset') {
        takeData(message.data);
      } else {
        takeUpdate(message.data);
      }
    });
    source.addEventListener('close', function () {
      if (!opened) {
        reconnectMs = Math.min(2 * reconnectMs, RECONNECT_MOST_MS);
      }
      setTimeout(follow, reconnectMs);
    });
    report.source = source;
  }

  document.title = data.title;
  showSpikeNote();
  addControls();
  var report = {
    figure: figure, state: state, smooth: smooth, redraw: redraw, firstRender: null,
    // What the live page took from the server: the messages, the zooms.
    messages: 0, windowsLoaded: 0, version: function () { return data.version; }
  };
  window.curvedeckReport = report;
  Plotly.newPlot(figure, traces(), layout(), config).then(function () {
    report.firstRender = performance.now();
    figure.on('plotly_legendclick', toggleRun);
    figure.on('plotly_legenddoubleclick', isolateRun);
    figure.on('plotly_relayout', linkXAxes);
    if (data.live) {
      figure.on('plotly_relayout', takeRelayout);
      follow();
    }
  });
}));
