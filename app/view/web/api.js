// Talking to the server: every request the page makes with fetch, the
// pictures of the page and of the strip among them, and what a refusal or
// no answer at all becomes.
//
// The server hands the run's token to this page once: the page it sends
// for the address with the token has it in a meta element. The page keeps
// it in memory and in its tab's sessionStorage (which is this origin's,
// port and all, and survives a reload), takes it out of the address bar,
// and sends it with every request in X-Vorn-Token. It is never a cookie:
// a browser sends the cookies of 127.0.0.1 to every port of it, so to any
// other program's server as well.

const NOT_ANSWERING = 'The viewer is not answering: vorn view may have been stopped.';
const TOKEN_KEY = 'vorn-token';

const token = (() => {
  const given = document.querySelector('meta[name="vorn-token"]');
  if (given) {
    given.remove();
    try { sessionStorage.setItem(TOKEN_KEY, given.content); } catch (error) { /* kept in memory only */ }
    // Out of the address bar; a reload is then a plain GET of /.
    history.replaceState(history.state, '', '/');
    return given.content;
  }
  try { return sessionStorage.getItem(TOKEN_KEY) || ''; } catch (error) { return ''; }
})();

const withToken = (headers = {}) => ({ ...headers, 'X-Vorn-Token': token });

// The server refused the token (none, or one of an earlier run): the page
// says how to open the viewer, over whatever it shows.
let noAccessShown = false;
function showNoAccess(message) {
  if (noAccessShown) return;
  noAccessShown = true;
  const notice = document.createElement('div');
  notice.className = 'closed';
  notice.id = 'no-access';
  notice.setAttribute('role', 'alert');
  const title = document.createElement('h1');
  title.textContent = 'Open the viewer from its address';
  const text = document.createElement('p');
  text.textContent = `${message.charAt(0).toUpperCase()}${message.slice(1)}.`;
  notice.append(title, text);
  document.body.append(notice);
}

function refused(status, answer) {
  if (status === 403 && answer && answer.needsToken) showNoAccess(answer.error);
  return new Refused(status, answer);
}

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
      ? { method, headers: withToken({ 'Content-Type': 'application/json' }), body: JSON.stringify(body || {}) }
      : { method, headers: withToken() });
  } catch (error) {
    throw new Refused(0, { error: NOT_ANSWERING });
  }
  let answer = null;
  try { answer = await response.json(); } catch (error) { answer = null; }
  if (!response.ok) throw refused(response.status, answer);
  return answer;
}
export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);

// The answer to a picture's address, to be read as a blob. Throws a
// Refused as get does, or the AbortError of the signal.
export async function getPicture(path, signal) {
  let response;
  try {
    response = await fetch(path, { signal, headers: withToken() });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new Refused(0, { error: NOT_ANSWERING });
  }
  if (!response.ok) {
    let answer = null;
    try { answer = await response.json(); } catch (error) { answer = null; }
    throw refused(response.status, answer);
  }
  return response;
}
