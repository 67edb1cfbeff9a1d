# Random draws from a seed without touching the user's random number stream:
# the state is saved before and restored after, as withr::with_seed does. All
# draws of the package's resampling happen here, in the calling session, so
# folds and permutations do not depend on the plan, the workers or threads.
withSeed <- function(seed, code) {
  if (is.null(seed)) return(code)
  if (!isWholeNumber(seed, -Inf)) {
    stopArg("'seed' must be NULL or one whole number, not ", listSome(as.character(seed)))
  }
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", saved, envir = env)
          else rm(".Random.seed", envir = env))
  set.seed(seed)
  code
}

# A progress bar that shows only when the user has enabled progressr
# handlers; made in the caller's frame so it closes when the caller returns.
progressBar <- function(steps, envir = parent.frame()) {
  progressr::progressor(steps = steps, envir = envir)
}
