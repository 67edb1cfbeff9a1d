# Capturing what a call returns, raises and prints, shared by the test files.

# Runs `expr` with R's message stream (where the matrix library echoes its
# failures) sent to a file. Returns the value (NULL on failure), the error
# message (NULL on success), the exact text written to the stream, and the
# messages of any warnings raised on the way.
run <- function(expr) {
  path <- tempfile()
  on.exit(unlink(path), add = TRUE)
  con <- file(path, open = "w")
  warnings <- character(0)
  sink(con, type = "message")
  outcome <- tryCatch(
    withCallingHandlers(
      list(value = expr, message = NULL),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }),
    error = function(e) list(value = NULL, message = conditionMessage(e)),
    finally = {
      sink(type = "message")
      close(con)
    })
  size <- file.size(path)
  outcome$echo <- if (size > 0) readChar(path, size, useBytes = TRUE) else ""
  outcome$warnings <- warnings
  outcome
}

# The error message of `expr`, or NULL when it succeeds; the console echo is dropped.
errorMessage <- function(expr) run(expr)$message

# The error message of `expr` (NA when it succeeds) and the console lines it wrote.
failureOf <- function(expr) {
  outcome <- run(expr)
  list(message = if (is.null(outcome$message)) NA_character_ else outcome$message,
       echo = strsplit(outcome$echo, "\n", fixed = TRUE)[[1]])
}

# A failure of the matrix library: exact message, echoed as "error: <echo>".
expect_mdr_failure <- function(expr, message, echo = message) {
  f <- failureOf(expr)
  expect_identical(f$message, message)
  if (!is.na(echo)) expect_true(paste0("error: ", echo) %in% f$echo, label = paste("echo of", message))
  invisible(f)
}

# Evaluates each expression in `cases` (R code calling the entry points, named) in a child
# R process whose address space is capped at 4 GB, so that a call that wrongly
# asked for many gigabytes fails there instead of exhausting the machine. Gives
# per case its result ("value <deparsed value>" or "error <message>") and the
# console lines of its message stream.
inCappedProcess <- function(cases) {
  skip_on_os("windows")  # the cap is set with the POSIX shell's ulimit
  child <- c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Varnok))",
    vapply(c("calcDistances", "mdr", "mdrEnsemble"), function(f)
      paste(f, "<-", paste(deparse(get(f)), collapse = "\n")), ""),
    "run <- function(name, expr) {",
    "  err <- NULL",
    "  echo <- utils::capture.output(type = 'message',",
    "    value <- tryCatch(expr, error = function(e) { err <<- e; NULL }))",
    "  result <- if (is.null(err)) paste('value', paste(deparse(value), collapse = '')) else",
    "    paste('error', conditionMessage(err))",
    "  cat(name, '\\t', result, '\\t', paste(echo, collapse = '|'), '\\n', sep = '')",
    "}",
    sprintf("run(%s, { %s })", vapply(names(cases), deparse, ""), cases))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child, script)
  cmd <- sprintf("ulimit -v 4000000; %s --vanilla %s 2>&1",
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  out <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE))
  fields <- strsplit(out[grepl("\t", out, fixed = TRUE)], "\t", fixed = TRUE)
  results <- lapply(fields, function(f) {
    list(result = f[2], echo = if (length(f) > 2) strsplit(f[3], "|", fixed = TRUE)[[1]] else character(0))
  })
  names(results) <- vapply(fields, `[`, "", 1)
  results
}

# Evaluates `expr` under an elapsed-time limit of `after` seconds. The
# library's interrupt check lets R act on the expired limit as it would on
# Ctrl-C, and the call ends with an interrupt condition.
interrupted <- function(expr, after = 0.3) {
  on.exit(setTimeLimit(), add = TRUE)
  value <- NULL
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = after, transient = TRUE)
  # R reports the expired limit on the message stream; keep it off the console.
  capture.output(type = "message",
    kind <- tryCatch({
      value <- expr
      "finished"
    }, interrupt = function(cnd) "interrupt",
    error = function(e) paste("error:", conditionMessage(e))))
  setTimeLimit()
  list(kind = kind, value = value, elapsed = proc.time()[["elapsed"]] - start)
}

labelEntry <- c("classLableOne", "classLableTwo", "classLableThree", "classLableFour")
scoreEntry <- c("evalOne", "evalTwo", "evalThree", "evalFour")
