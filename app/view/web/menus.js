// The menu bar and its menus, as the plug-in built them: nothing of them
// is kept here, each menu is read from the server when it opens, each
// item asked then whether it is enabled.
//
// A menubar as WAI-ARIA describes it: Left and Right move along the bar,
// Down, Enter or Space open a menu, Up and Down move in it, Right and
// Left open and close submenus, Escape closes, Home and End go to the
// ends. Disabled items can be reached and are announced as such, but do
// nothing. Escape on the bar itself, with no menu open, goes back where
// the focus came from (the page, most often); Alt and a menu's letter
// (Alt+F: File) open that menu. Each menu is kept inside the window:
// below its opener or beside it, on the other side where there is no
// room, over its parent where neither side has any.
import { get } from './api.js';
import { pick, runCommand } from './commands.js';
import { restoreFocus, showAlerts } from './dialogs.js';
import { $, view } from './state.js';

const menus = {
  bar: [], // the buttons of the menu bar
  open: [], // the menus open, outermost first: {list, opener, id}
  loading: 0,
  back: null, // where the focus was before it came to the menu bar
  letters: new Map(), // a letter with Alt -> its menu's button
};

export async function buildMenuBar() {
  const answer = await get('/api/menubar');
  const bar = $('menubar');
  menus.bar = answer.menus.map((m, index) => {
    const item = document.createElement('li');
    item.setAttribute('role', 'none');
    const button = document.createElement('button');
    button.type = 'button';
    button.id = `menubar-${m.id}`;
    button.setAttribute('role', 'menuitem');
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'false');
    button.tabIndex = index === 0 ? 0 : -1;
    button.textContent = m.title;
    button.dataset.menu = m.id;
    // The first letter of its title that no menu before has.
    const letter = [...m.title.toLowerCase()].find((c) => /[a-z]/.test(c) && !menus.letters.has(c));
    if (letter) {
      menus.letters.set(letter, button);
      button.setAttribute('aria-keyshortcuts', `Alt+${letter.toUpperCase()}`);
    }
    item.append(button);
    bar.append(item);
    button.addEventListener('click', () => {
      if (menus.open.length > 0 && menus.open[0].opener === button) closeMenus(button);
      else openMenu(button, m.id, 0, 'first');
    });
    button.addEventListener('mouseenter', () => {
      if (menus.open.length > 0 && menus.open[0].opener !== button) openMenu(button, m.id, 0, 'none');
    });
    button.addEventListener('keydown', (event) => menuBarKey(event, button, m.id));
    return button;
  });
  bar.addEventListener('focusin', (event) => {
    const from = event.relatedTarget;
    if (from instanceof HTMLElement && !bar.contains(from)) menus.back = from;
  });
  // Placed for the window as it was: a window made smaller or zoomed
  // closes them, as a desktop's menus close.
  window.addEventListener('resize', () => { if (menus.open.length > 0) closeMenus(menus.open[0].opener); });
}

// Back where the focus was before the menu bar, with the menus closed.
export function leaveMenuBar() {
  closeMenus();
  const back = menus.back;
  menus.back = null;
  if (back && back.isConnected && !back.closest('[hidden], [inert]')) back.focus();
  else $('view').focus();
}

export function inMenuBar(element) {
  return $('menubar').contains(element);
}

// Alt and a letter: that menu opened, its first item focused. False for
// a letter that opens none.
export function openMenuByLetter(letter) {
  const button = menus.letters.get(letter.toLowerCase());
  if (!button) return false;
  openMenu(button, button.dataset.menu, 0, 'first');
  return true;
}

function focusBar(button) {
  for (const b of menus.bar) b.tabIndex = b === button ? 0 : -1;
  button.focus();
}

function menuBarKey(event, button, id) {
  const index = menus.bar.indexOf(button);
  const n = menus.bar.length;
  const wasOpen = menus.open.length > 0;
  switch (event.key) {
    case 'ArrowRight':
    case 'ArrowLeft': {
      const next = menus.bar[(index + (event.key === 'ArrowRight' ? 1 : n - 1)) % n];
      closeMenus();
      focusBar(next);
      if (wasOpen) openMenu(next, next.dataset.menu, 0, 'first');
      break;
    }
    case 'ArrowDown':
    case 'Enter':
    case ' ':
      openMenu(button, id, 0, 'first');
      break;
    case 'ArrowUp':
      openMenu(button, id, 0, 'last');
      break;
    case 'Home':
      focusBar(menus.bar[0]);
      break;
    case 'End':
      focusBar(menus.bar[n - 1]);
      break;
    case 'Escape':
      if (wasOpen) closeMenus(button);
      else leaveMenuBar();
      break;
    default:
      return;
  }
  event.preventDefault();
  event.stopPropagation();
}

// Closes the menus from depth on (all by default); focus goes to `focus`.
function closeMenus(focus, depth = 0) {
  while (menus.open.length > depth) {
    const { list, opener } = menus.open.pop();
    opener.setAttribute('aria-expanded', 'false');
    list.remove();
  }
  ++menus.loading;
  if (focus) focus.focus();
}

// Opens the menu `id` from its opener at depth; the items are read from
// the server now, each asked whether it is enabled. where: which item
// gets the focus ('first', 'last' or 'none').
async function openMenu(opener, id, depth, where) {
  closeMenus(undefined, depth);
  const ticket = ++menus.loading;
  opener.setAttribute('aria-expanded', 'true');
  if (depth === 0) focusBar(opener);
  let answer;
  try {
    answer = await get(`/api/menus/${id}?page=${view.page}`);
  } catch (error) {
    opener.setAttribute('aria-expanded', 'false');
    await showAlerts([error.message]);
    return;
  }
  if (ticket !== menus.loading) return; // closed or another opened meanwhile
  const list = document.createElement('ul');
  list.setAttribute('role', 'menu');
  list.id = `menu-${id}`;
  list.setAttribute('aria-label', answer.title);
  list.dataset.menu = id;
  for (const entry of answer.items) list.append(menuEntry(entry, depth));
  opener.parentElement.append(list);
  place(list, opener, depth);
  menus.open.push({ list, opener, id });
  const items = menuItems(list);
  if (where === 'first' && items.length > 0) focusItem(items[0]);
  if (where === 'last' && items.length > 0) focusItem(items[items.length - 1]);
  if (where === 'none' && depth === 0) opener.focus();
}

function menuEntry(entry, depth) {
  const item = document.createElement('li');
  if (entry.kind === 'separator') {
    item.setAttribute('role', 'separator');
    return item;
  }
  item.tabIndex = -1;
  item.dataset.kind = entry.kind;
  let role = 'menuitem';
  if (entry.kind === 'command' && entry.command === 'zoom') {
    role = 'menuitemradio';
    item.setAttribute('aria-checked', String(view.zoom === entry.value));
  } else if (entry.kind === 'command' && entry.command === 'media') {
    role = 'menuitemcheckbox';
    item.setAttribute('aria-checked', String(view.showMedia));
  }
  item.setAttribute('role', role);
  const title = document.createElement('span');
  title.className = 'title';
  title.textContent = entry.title;
  item.append(title);
  if (entry.shortcut) {
    const shortcut = document.createElement('span');
    shortcut.className = 'shortcut';
    shortcut.textContent = entry.shortcut;
    shortcut.setAttribute('aria-hidden', 'true');
    item.append(shortcut);
    item.setAttribute('aria-keyshortcuts', entry.shortcut.replace('Ctrl', 'Control'));
  }
  if (entry.kind === 'submenu') {
    item.setAttribute('aria-haspopup', 'menu');
    item.setAttribute('aria-expanded', 'false');
    item.dataset.submenu = entry.id;
  } else if (entry.enabled === false) {
    item.setAttribute('aria-disabled', 'true');
  }
  item.addEventListener('click', (event) => {
    event.stopPropagation();
    activate(item, entry, depth);
  });
  item.addEventListener('mouseenter', () => {
    focusItem(item);
    if (entry.kind === 'submenu') {
      if (item.getAttribute('aria-expanded') !== 'true') openMenu(item, entry.id, depth + 1, 'none');
    } else {
      closeMenus(undefined, depth + 1);
    }
  });
  item.addEventListener('keydown', (event) => menuKey(event, item, entry, depth));
  return item;
}

// A menu's place in the window: a menu of the bar below its button, a
// submenu to the right of its parent, or to the left where the right has
// no room, or over its parent, below its opener, where neither side has;
// moved in from the window's edges, and scrolling where taller than the
// window. Its side is kept in data-side: below, right, left or over.
function place(list, opener, depth) {
  const room = document.documentElement;
  const width = room.clientWidth, height = room.clientHeight;
  const size = list.getBoundingClientRect();
  const at = opener.getBoundingClientRect();
  let left = at.left, top = at.bottom, side = 'below';
  if (depth > 0) {
    const parent = opener.closest('[role="menu"]').getBoundingClientRect();
    top = at.top - 5;
    if (parent.right - 2 + size.width <= width) {
      left = parent.right - 2;
      side = 'right';
    } else if (parent.left + 2 - size.width >= 0) {
      left = parent.left + 2 - size.width;
      side = 'left';
    } else {
      left = parent.left + 16;
      top = at.bottom;
      side = 'over';
    }
  }
  left = Math.max(0, Math.min(left, width - size.width));
  top = Math.max(0, Math.min(top, height - size.height));
  Object.assign(list.style, { left: `${left}px`, top: `${top}px`, maxHeight: `${height - top}px` });
  list.dataset.side = side;
}

// A menu's items, without its separators and the submenu open in it.
function menuItems(list) {
  return [...list.children].filter((li) => li.getAttribute('role')?.startsWith('menuitem'));
}

function focusItem(item) {
  item.focus({ preventScroll: true });
  item.scrollIntoView({ block: 'nearest' });
}

function activate(item, entry, depth) {
  const started = performance.now();
  if (entry.kind === 'submenu') {
    openMenu(item, entry.id, depth + 1, 'first');
    return;
  }
  if (item.getAttribute('aria-disabled') === 'true') return;
  const top = menus.open.length > 0 ? menus.open[0].opener : null;
  closeMenus();
  restoreFocus($('view'));
  if (top) for (const b of menus.bar) b.tabIndex = b === top ? 0 : -1;
  if (entry.kind === 'item') pick(entry.id, started);
  else runCommand(entry, started);
}

function menuKey(event, item, entry, depth) {
  const list = item.parentElement;
  const items = menuItems(list);
  const index = items.indexOf(item);
  const top = menus.open[0].opener;
  const barIndex = menus.bar.indexOf(top);
  const n = menus.bar.length;
  switch (event.key) {
    case 'ArrowDown':
      focusItem(items[(index + 1) % items.length]);
      break;
    case 'ArrowUp':
      focusItem(items[(index + items.length - 1) % items.length]);
      break;
    case 'Home':
      focusItem(items[0]);
      break;
    case 'End':
      focusItem(items[items.length - 1]);
      break;
    case 'Enter':
    case ' ':
      activate(item, entry, depth);
      break;
    case 'ArrowRight':
      if (entry.kind === 'submenu') {
        openMenu(item, entry.id, depth + 1, 'first');
      } else {
        const next = menus.bar[(barIndex + 1) % n];
        closeMenus();
        focusBar(next);
        openMenu(next, next.dataset.menu, 0, 'first');
      }
      break;
    case 'ArrowLeft':
      if (depth > 0) {
        closeMenus(menus.open[depth].opener, depth);
      } else {
        const previous = menus.bar[(barIndex + n - 1) % n];
        closeMenus();
        focusBar(previous);
        openMenu(previous, previous.dataset.menu, 0, 'first');
      }
      break;
    case 'Escape':
      closeMenus(menus.open[depth].opener, depth);
      break;
    case 'Tab':
      closeMenus();
      focusBar(top);
      return; // the focus moves on as Tab moves it
    default: {
      // The first item whose title starts with the letter typed.
      if (event.key.length !== 1 || event.ctrlKey || event.altKey || event.metaKey) return;
      const letter = event.key.toLowerCase();
      const order = [...items.slice(index + 1), ...items.slice(0, index + 1)];
      const found = order.find((i) => i.textContent.trim().toLowerCase().startsWith(letter));
      if (found) focusItem(found);
      break;
    }
  }
  event.preventDefault();
  event.stopPropagation();
}

// F10: to the menu bar's first menu.
export function focusMenuBar() {
  focusBar(menus.bar[0]);
}

// A press anywhere but the menu bar closes the menus.
export function closeMenusOutside(event) {
  if (menus.open.length > 0 && !$('menubar').contains(event.target)) closeMenus();
}
