// Talking to the server: every request the page makes with fetch, and
// what a refusal or no answer at all becomes. The pictures of the page
// strip are the browser's own requests, by their img src.

const NOT_ANSWERING = 'The viewer is not answering: vorn view may have been stopped.';

// What the server refused, with its JSON answer; status 0: no answer.
export class Refused extends Error {
  constructor(status, body) {
    super(body && body.error ? body.error : `the viewer answered ${status}`);
    this.status = status;
    this.body = body || {};
  }
}

async function call(method, path, body) {
  let response;
  try {
    response = await fetch(path, method === 'POST'
      ? { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}) }
      : { method });
  } catch (error) {
    throw new Refused(0, { error: NOT_ANSWERING });
  }
  let answer = null;
  try { answer = await response.json(); } catch (error) { answer = null; }
  if (!response.ok) throw new Refused(response.status, answer);
  return answer;
}
export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);

// The answer to a picture's address, to be read as a blob. Throws a
// Refused as get does, or the AbortError of the signal.
export async function getPicture(path, signal) {
  let response;
  try {
    response = await fetch(path, { signal });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new Refused(0, { error: NOT_ANSWERING });
  }
  if (!response.ok) {
    let answer = null;
    try { answer = await response.json(); } catch (error) { answer = null; }
    throw new Refused(response.status, answer);
  }
  return response;
}
