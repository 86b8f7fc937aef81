// The page's fetch of the scan document, timed in the page itself: each
// round from the call of scan_json to the parsed document, with the part
// until the answer arrived, and then the page's model built from it. Run in
// a page that has `invoke`; answers one line of figures.
async function scanJsonRounds(rounds) {
  const totals = [];
  const answers = [];
  const models = [];
  let bytes = 0;
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    const answer = await invoke('scan_json');
    const arrived = performance.now();
    const text = new TextDecoder().decode(answer);
    const doc = JSON.parse(text.slice(text.indexOf('\n') + 1));
    totals.push(performance.now() - start);
    answers.push(arrived - start);
    bytes = answer.length;
    if (!doc.projects) throw new Error('no document');
    if (typeof build === 'function') {
      build(doc, { now: Date.now(), includeHidden: false, groups: [], standin: false });
      models.push(performance.now() - start);
    }
  }
  const at = (list, q) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * q))].toFixed(1);
  const withModel = models.length ? `; with the model built: median ${at(models, 0.5)} ms, p90 ${at(models, 0.9)} ms` : '';
  return `${Math.round(bytes / 1024)} KB, median ${at(totals, 0.5)} ms (answer ${at(answers, 0.5)} ms), ` +
    `p90 ${at(totals, 0.9)} ms, max ${at(totals, 1)} ms${withModel}`;
}
