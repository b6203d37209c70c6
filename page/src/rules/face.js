// A card's face: its description read as CommonMark by markdown-it and
// turned into a small tree of plain objects that the view builds elements
// from, one createElement and setAttribute at a time. No HTML string is ever
// made, so nothing in a file can reach the page as markup: raw HTML is off
// (it reads as text), and the tree holds only the elements and attributes of
// `faceAllowList`, links only to the web, mail or another Markdown file.
//
//   element  { tag, attrs, children }   attrs: name -> string value
//   text     { text }
//
// Tasks ("- [ ] …", "* [x] …", "+ [X] …", "1. [ ] …") are list items whose
// first paragraph begins with the box; they are numbered in the order they
// stand, and `toggleTask` flips one of them on its own source line. The
// board's reading rules decide where a description ends; inside it,
// markdown-it alone decides what is a list, a fence or a task, so the
// renderer and the toggle never disagree.

import MarkdownIt from "markdown-it";

const markdown = new MarkdownIt("commonmark", { html: false, linkify: false, typographer: false }).enable(
  "strikethrough",
);
// markdown-it leaves a link it refuses as its source text ("[x](javascript:…)"
// shown whole). Every destination is let through here and judged by
// `linkKind` on the tree instead, which shows a refused link as its text.
markdown.validateLink = () => true;

/**
 * Every element a face may hold, with the attributes each may carry. The
 * view may check a tree against it again before building elements.
 */
export const faceAllowList = Object.freeze({
  p: [],
  h6: [],
  em: [],
  strong: [],
  s: [],
  code: [],
  pre: [],
  ul: [],
  ol: ["start"],
  li: [],
  blockquote: [],
  a: ["href", "data-link"],
  br: [],
  hr: [],
  input: ["type", "checked", "aria-label", "data-task"],
});

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
const WEB_SCHEMES = new Set(["http", "https", "mailto"]);
const MARKDOWN_NAME = /\.(md|mkd|markdown)$/i;

/**
 * What a link's destination (as markdown-it normalised it: percent-encoded,
 * printable ASCII) may be on a face: "external" for http, https and mailto,
 * which the user's browser or mail program opens; "markdown" for a relative
 * path to a Markdown file, which opens as a tab; null for anything else,
 * which is shown as its text.
 */
export function linkKind(href) {
  // Browsers drop controls and white space around and inside a scheme
  // ("java\tscript:"); a destination holding any of them is refused whole.
  if (typeof href !== "string" || !/^[\x21-\x7e]+$/.test(href)) return null;
  const scheme = href.match(SCHEME);
  if (scheme) return WEB_SCHEMES.has(scheme[1].toLowerCase()) ? "external" : null;
  return markdownLinkPath(href) === null ? null : "markdown";
}

/**
 * The relative file path a "markdown" link names, decoded, without its
 * fragment; null when the destination is no such link. Absolute paths,
 * scheme-relative addresses ("//host/…"), queries and colons (which some
 * reader could take for a scheme) are refused.
 */
export function markdownLinkPath(href) {
  if (typeof href !== "string" || !/^[\x21-\x7e]+$/.test(href)) return null;
  const hash = href.indexOf("#");
  const encoded = hash < 0 ? href : href.slice(0, hash);
  if (encoded === "" || encoded.startsWith("/") || /[?:\\]/.test(encoded)) return null;
  let path;
  try {
    path = decodeURIComponent(encoded);
  } catch {
    return null;
  }
  if (/[\x00-\x1f\x7f\\]/.test(path) || path.startsWith("/") || !MARKDOWN_NAME.test(path)) return null;
  return path;
}

// The lines of a description as markdown-it numbers them (it ends a line at
// CRLF, LF and a lone CR), each with its end kept, so a line put back
// whole keeps its bytes.
const LINE = /[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$/g;

const TASK_START = /^\[([ xX])\](?=[ \t\n])/;

// The box an inline token (a list item's first paragraph) opens with, or
// null. The first child must be the text holding it, so that "[x]" read as
// a reference link is no task.
function taskBox(inline) {
  const box = inline.content.match(TASK_START);
  if (!box || inline.content.length === 3) return null;
  const first = inline.children?.[0];
  if (!first || first.type !== "text" || !first.content.startsWith(box[0])) return null;
  return box[1];
}

function parse(description) {
  return typeof description === "string" && /\S/.test(description) ? markdown.parse(description, {}) : [];
}

/**
 * How much of a description a face reads: a face shows a few lines, so a
 * description of many thousands (a log pasted into a card, a header of
 * megabytes) is read only this far, cut at a line's end, and the board
 * draws as quickly as with a short one.
 */
export const FACE_READ_LIMIT = 16384;

// The part of a description a face reads: all of it, or its lines up to the
// limit. The part is a prefix of the text, so a task's line in it is the
// same line in the whole.
function shownPart(description) {
  if (typeof description !== "string" || description.length <= FACE_READ_LIMIT) return { text: description, cut: false };
  const end = Math.max(description.lastIndexOf("\n", FACE_READ_LIMIT - 1), description.lastIndexOf("\r", FACE_READ_LIMIT - 1));
  let length = end >= 0 ? end + 1 : FACE_READ_LIMIT;
  // No line end that early: cut between two characters, not inside one.
  const last = description.charCodeAt(length - 1);
  if (end < 0 && last >= 0xd800 && last <= 0xdbff) length--;
  return { text: description.slice(0, length), cut: true };
}

// The tasks of a token stream in document order: the index of the inline
// token holding each one's text, its source line and whether it is done.
function tasksOf(tokens) {
  const tasks = [];
  for (let i = 0; i + 2 < tokens.length; i++) {
    if (tokens[i].type !== "list_item_open" || tokens[i + 1].type !== "paragraph_open") continue;
    const inline = tokens[i + 2];
    const box = inline.type === "inline" ? taskBox(inline) : null;
    if (box === null) continue;
    tasks.push({ inline: i + 2, line: tokens[i + 1].map[0], done: box !== " " });
  }
  return tasks;
}

// Text of inline tokens as the reader sees it: alt text for images, code as
// written, breaks as spaces.
function plainText(children) {
  let out = "";
  for (const token of children ?? []) {
    if (token.type === "image") out += plainText(token.children);
    else if (token.type === "softbreak" || token.type === "hardbreak") out += " ";
    else if (token.nesting === 0) out += token.content;
  }
  return out;
}

const text = (value) => ({ text: value });
const element = (tag, attrs = {}, children = []) => ({ tag, attrs, children });

// Block tokens that open an element, by token type.
const BLOCKS = {
  paragraph_open: "p",
  heading_open: "h6",
  blockquote_open: "blockquote",
  bullet_list_open: "ul",
  ordered_list_open: "ol",
  list_item_open: "li",
};
const INLINES = { em_open: "em", strong_open: "strong", s_open: "s" };

// Appends the inline tokens' nodes to `into`. `task` is the checkbox that
// replaces the "[ ]" the first text begins with.
function inlineNodes(children, into, task) {
  const stack = [into];
  const top = () => stack[stack.length - 1];
  let first = true;
  for (const token of children) {
    let content = token.content;
    if (first && task) {
      top().push(task);
      content = content.slice(3);
    }
    first = false;
    switch (token.type) {
      case "text":
        if (content !== "") top().push(text(content));
        break;
      case "softbreak":
        top().push(text("\n"));
        break;
      case "hardbreak":
        top().push(element("br"));
        break;
      case "code_inline":
        top().push(element("code", {}, [text(content)]));
        break;
      case "image":
        // An image is its alt text: nothing is fetched or read for it.
        top().push(text(plainText(token.children)));
        break;
      case "link_open": {
        const href = token.attrGet("href");
        const kind = linkKind(href);
        if (kind === null) {
          // Refused: the link's text stays, in the element around the link.
          stack.push(top());
        } else {
          const link = element("a", { href, "data-link": kind });
          top().push(link);
          stack.push(link.children);
        }
        break;
      }
      default:
        if (INLINES[token.type]) {
          const node = element(INLINES[token.type]);
          top().push(node);
          stack.push(node.children);
        } else if (token.nesting === -1) {
          if (stack.length > 1) stack.pop();
        } else if (token.nesting === 1) {
          // An opening this face does not know keeps its contents only.
          stack.push(top());
        } else if (content) {
          // Raw HTML (never made while html is off) and anything unknown:
          // shown as the text it was written as.
          top().push(text(content));
        }
    }
  }
}

/**
 * A description read for its face: `nodes`, the tree to draw, and the
 * progress of its tasks (`done` of `total`).
 */
export function readFace(description) {
  const { text: shown, cut } = shownPart(description);
  const tokens = parse(shown);
  const tasks = tasksOf(tokens);
  const taskAt = new Map(tasks.map((task, index) => [task.inline, { task, index }]));
  const root = [];
  const stack = [root];
  const top = () => stack[stack.length - 1];
  tokens.forEach((token, at) => {
    const tag = BLOCKS[token.type];
    if (tag) {
      // A tight list's paragraphs are hidden: their text goes straight into
      // the item.
      if (token.hidden) {
        stack.push(top());
        return;
      }
      const attrs = {};
      const start = token.type === "ordered_list_open" ? token.attrGet("start") : null;
      if (start !== null && /^\d{1,9}$/.test(String(start))) attrs.start = String(start);
      const node = element(tag, attrs);
      top().push(node);
      stack.push(node.children);
      return;
    }
    switch (token.type) {
      case "inline": {
        const found = taskAt.get(at);
        const box = found
          ? element("input", {
              type: "checkbox",
              ...(found.task.done ? { checked: "" } : {}),
              "aria-label": plainText(token.children).slice(3).trim(),
              "data-task": String(found.index),
            })
          : null;
        inlineNodes(token.children ?? [], top(), box);
        break;
      }
      case "fence":
      case "code_block":
        top().push(element("pre", {}, [element("code", {}, [text(token.content)])]));
        break;
      case "hr":
        top().push(element("hr"));
        break;
      default:
        if (token.nesting === -1) {
          if (stack.length > 1) stack.pop();
        } else if (token.nesting === 1) {
          stack.push(top());
        } else if (token.content) {
          top().push(text(token.content));
        }
    }
  });
  // A face cut short says so, and counts no progress: the tasks it cannot
  // see would make any count wrong. Those it shows still tick.
  if (cut) {
    root.push(element("p", {}, [text("…")]));
    return { nodes: root, done: 0, total: 0, cut };
  }
  return { nodes: root, done: tasks.filter((task) => task.done).length, total: tasks.length, cut };
}

/** The tree a description's face draws (see `readFace`). */
export function renderFace(description) {
  return readFace(description).nodes;
}

/** How many of a description's tasks are done, of how many. */
export function taskProgress(description) {
  const tasks = tasksOf(parse(description));
  return { done: tasks.filter((task) => task.done).length, total: tasks.length };
}

/**
 * The description with task `index` (counted as the face numbers them)
 * ticked or unticked: "[ ]" becomes "[x]", "[x]" and "[X]" become "[ ]" on
 * that task's line, and every other byte stays. Null when there is no such
 * task.
 */
export function toggleTask(description, index) {
  const shown = shownPart(description).text;
  const task = tasksOf(parse(shown))[index];
  if (!Number.isInteger(index) || task === undefined) return null;
  const lines = shown.match(LINE) ?? [];
  const line = lines[task.line];
  if (line === undefined) return null;
  // Before the box stand only the markers of the blocks around it:
  // indentation, quote marks, bullets and item numbers.
  const box = line.match(/^[ \t>*+\-.)0-9]*\[([ xX])\]/);
  if (!box || (box[1] !== " ") !== task.done) return null;
  const at = box[0].length - 2;
  const flipped = line.slice(0, at) + (task.done ? " " : "x") + line.slice(at + 1);
  let offset = 0;
  for (let i = 0; i < task.line; i++) offset += lines[i].length;
  return description.slice(0, offset) + flipped + description.slice(offset + line.length);
}

/**
 * The board's notes: its header (the text before the first list) without
 * the "# " line that names the board, as the face above the lists shows
 * them. Empty when nothing else is there.
 */
export function boardNotes(header) {
  if (typeof header !== "string") return "";
  const title = titleLineSpan(header);
  const notes = title ? header.slice(0, title.start) + header.slice(title.end) : header;
  return /\S/.test(notes) ? notes : "";
}

// Where the title line stands in a header, found without splitting a
// header of megabytes into its lines.
function titleLineSpan(header) {
  const line = new RegExp(LINE.source, "g");
  for (let found; (found = line.exec(header)) !== null && found[0] !== ""; ) {
    if (/^# |^#[\r\n]*$/.test(found[0])) return { start: found.index, end: found.index + found[0].length };
  }
  return null;
}

const titleLine = (lines) => lines.findIndex((line) => /^# |^#[\r\n]*$/.test(line));

/**
 * The header with task `index` of its notes (as `boardNotes` shows them)
 * ticked or unticked, and every other byte as it was, the title line
 * included; null when the notes hold no such task.
 */
export function toggleNoteTask(header, index) {
  if (typeof header !== "string") return null;
  const lines = header.match(LINE) ?? [];
  const title = titleLine(lines);
  const [removed] = title >= 0 ? lines.splice(title, 1) : [];
  const ticked = toggleTask(lines.join(""), index);
  if (ticked === null) return null;
  if (title < 0) return ticked;
  // A toggle changes one line and never the count of lines.
  const after = ticked.match(LINE) ?? [];
  after.splice(title, 0, removed);
  return after.join("");
}

/**
 * The absolute path a "markdown" link on the board of `boardFile` leads
 * to: `relative` (as `markdownLinkPath` gives it) taken from the board's
 * folder, with "." and ".." worked out, so that the path names no parent
 * folder. Null when it would climb above the root.
 */
export function linkedFilePath(boardFile, relative) {
  if (typeof boardFile !== "string" || !boardFile.startsWith("/") || typeof relative !== "string") return null;
  const parts = boardFile.split("/").slice(1, -1);
  for (const part of relative.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else {
      parts.push(part);
    }
  }
  return "/" + parts.join("/");
}
