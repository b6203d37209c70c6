// Why a file could not be opened, in words for the status line. The shell
// answers a refused or failed read with one error string; the user is told
// which file it was and what stands in the way, not the shell's wording.

// The names of the Markdown type, which the file-access scope admits.
const MARKDOWN_NAME = /\.(md|mkd|markdown)$/i;
const FORBIDDEN = "forbidden path: ";
// "failed to open file at path: <path> with error: <OS error text>" and the
// like; what follows " with error: " is the operating system's reason.
const FAILED_WITH = / with error: (.*)$/s;

// Why the shell refused `path` outside its scope.
function refusalReason(path) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (!MARKDOWN_NAME.test(name)) return "Corvel opens only Markdown files (.md, .mkd, .markdown)";
  if (path.split("/").some((part) => part.startsWith(".") && part !== "." && part !== "..")) {
    return "Corvel does not open hidden files or files in hidden folders";
  }
  return "Corvel may not open this file";
}

// The reason in a failure of reading `path`: a shell error string or an
// error object.
function openFailureReason(path, error) {
  const text = typeof error === "string" ? error : typeof error?.message === "string" ? error.message : String(error);
  if (text.startsWith(FORBIDDEN)) return refusalReason(path);
  const failed = FAILED_WITH.exec(text);
  if (failed) return failed[1];
  return text;
}

// The one status line for a file that could not be opened.
export function openFailureMessage(path, error) {
  return "Cannot open " + path + ": " + openFailureReason(path, error);
}
