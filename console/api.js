// Talks to the server: the token from sign-in travels in the header "token";
// every answer is the envelope {"code","msg","data"}. A refused token sends
// the browser back to sign-in.
const TOKEN = 'tmrd.token';
const USER = 'tmrd.user';

export const session = {
  token: () => sessionStorage.getItem(TOKEN),
  user: () => JSON.parse(sessionStorage.getItem(USER) || 'null'),
  // The signed-in user's pasture; the demo's "1" when the server names none.
  pasture: () => String(session.user()?.pastureid ?? '1'),
  save(token, user) {
    sessionStorage.setItem(TOKEN, token);
    sessionStorage.setItem(USER, JSON.stringify(user));
  },
  clear() {
    sessionStorage.removeItem(TOKEN);
    sessionStorage.removeItem(USER);
  },
};

// A failed request, with the text a page shows.
export class RequestFailed extends Error {}

// What the token check answers instead of running the route: the token is
// missing (400), not valid (20001) or expired (20002).
const TOKEN_REFUSED = new Set([400, 20001, 20002]);

// Called when the server refuses the token (set by the application).
export let onSignedOut = () => {};
export function whenSignedOut(handler) {
  onSignedOut = handler;
}

async function call(method, path, body) {
  const headers = {};
  if (session.token()) headers.token = session.token();
  if (body !== undefined) headers['content-type'] = 'application/json';
  let response;
  try {
    response = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch (error) {
    throw new RequestFailed(`The server cannot be reached (${error.message}).`);
  }
  const text = await response.text();
  let answer = null;
  try {
    answer = JSON.parse(text);
  } catch {
    // not JSON: judged by the status below
  }
  if (path.startsWith('/authdata/') && (response.status === 401 || TOKEN_REFUSED.has(answer?.code))) {
    session.clear();
    onSignedOut('Your session has ended: please sign in again.');
    throw new RequestFailed('Signed out.');
  }
  if (response.status === 404) throw new RequestFailed(`This server does not offer ${path} (404).`);
  if (!answer) throw new RequestFailed(`${path} answered HTTP ${response.status}.`);
  if (answer.code !== 200) {
    const detail = typeof answer.data === 'string' && answer.data ? answer.data : answer.msg;
    throw new RequestFailed(`${path} failed: ${detail}`);
  }
  return answer.data;
}

export const post = (path, body) => call('POST', path, body);
export const get = (path) => call('GET', path);
