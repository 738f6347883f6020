// Sign-in: the user login, then the user's own record for the pasture.
import { get, post, RequestFailed, session } from '../api.js';
import { el, message } from '../util.js';

export default {
  title: 'Sign in',
  notice: '',  // why the user is here again (signed out, session ended)
  async render({ signedIn }) {
    const status = el('div', { class: 'status' }, this.notice ? message(this.notice, 'info') : []);
    this.notice = '';
    const username = el('input', { name: 'username', autocomplete: 'username', required: true });
    const password = el('input', { name: 'password', type: 'password', autocomplete: 'current-password', required: true });
    const button = el('button', { type: 'submit' }, 'Sign in');
    const form = el(
      'form',
      { class: 'signin' },
      el('label', {}, 'User name', username),
      el('label', {}, 'Password', password),
      button,
      status,
    );
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      button.disabled = true;
      status.replaceChildren();
      try {
        // A refused login is an envelope of code 200 too, with the reason as its data.
        const answer = await post('/auth', { username: username.value, password: password.value });
        const token = answer?.token;
        if (!token) throw new RequestFailed(`Sign-in refused: ${typeof answer === 'string' ? answer : 'no token'}`);
        session.save(token, { username: username.value });
        // The user's record names the pasture the pages ask about.
        const user = await get('/authdata/userinfo');
        session.save(token, user ?? { username: username.value });
        // A new address shows its page by itself; the same one is shown again.
        if (!location.hash || location.hash === '#signin') location.hash = '#plan';
        else signedIn();
      } catch (error) {
        if (!(error instanceof RequestFailed)) throw error;
        status.replaceChildren(message(error.message));
      } finally {
        button.disabled = false;
      }
    });
    return form;
  },
};
