# What a null model of the covariates tells of its own fit. Its fitting
# warnings (no convergence, fitted probabilities of 0 or 1, aliased
# coefficients, infinite Cox coefficients) become one warning of class
# "mdrNullWarning" that names the covariates involved and the individuals
# affected; a null model that cannot adjust anything (more parameters than
# individuals, a status or trait its covariates predict exactly) is refused.
# A cross-validation gathers the warnings of its training folds into one
# (gatherNullWarnings()); permuted data keep their covariates with their
# status or trait, so their fits repeat the observed data's warnings, which
# permutation tests give once (quietNullWarnings()).

# The fit of `fitted()` and the messages of the warnings it gave.
fitCollecting <- function(fitted) {
  said <- character(0)
  fit <- withCallingHandlers(fitted(), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(fit = fit, said = unique(said))
}

# Refuses a null model with more parameters (`parameters`, the intercept
# included) than individuals (`n`).
checkNullSize <- function(parameters, n, what) {
  if (parameters > n) {
    stopArg("the null model of ", what, " has ", parameters, " parameters but only ", n,
            " individuals to fit them; give fewer covariates (or merge the levels of factors)")
  }
}

# The covariates (design columns, a factor's as its levels) whose
# coefficients run away: beyond 10 units of the linear predictor, or 5 per
# standard deviation of the covariate.
runawayCovariates <- function(coef, x) {
  if (is.null(x) || !ncol(x)) return(character(0))
  spread <- apply(x, 2L, stats::sd)
  beyond <- !is.na(coef) & (abs(coef) > 10 | abs(coef) * ifelse(is.na(spread), 0, spread) > 5)
  colnames(x)[beyond]
}

# A null warning, if there is anything to say: `said` the fitting
# warnings, `aliased` the aliased design columns, `involved` the columns of
# runaway coefficients, `affected` the rows (of the data the user gave)
# fitted at a probability of 0 or 1.
nullWarning <- function(said, aliased, involved, affected, what) {
  if (!length(said) && !length(aliased) && !length(affected)) return(NULL)
  structure(class = c("mdrNullWarning", "warning", "condition"),
            list(message = nullWarningText(said, aliased, involved, affected, what, ""), call = NULL,
                 said = said, aliased = aliased, involved = involved, affected = affected, what = what))
}

nullWarningText <- function(said, aliased, involved, affected, what, where) {
  parts <- character(0)
  if (length(said)) parts <- c(parts, paste0("it warned: ", paste(unique(said), collapse = "; ")))
  if (length(aliased)) {
    parts <- c(parts, paste0("aliased (collinear) covariate", if (length(aliased) > 1) "s", " ",
                             listSome(unique(aliased)), " left out"))
  }
  if (length(involved)) {
    parts <- c(parts, paste0("covariate", if (length(involved) > 1) "s", " involved: ", listSome(unique(involved))))
  }
  if (length(affected)) {
    affected <- sort(unique(affected))
    parts <- c(parts, paste0(length(affected), " individual", if (length(affected) > 1) "s",
                             " fitted at a probability of (almost) 0 or 1",
                             if (length(affected) <= 10) paste0(" (rows ", paste(affected, collapse = ", "), ")")))
  }
  advice <- if (length(said) || length(affected)) {
    paste0(". Its scores may not adjust for the covariates; check them for levels or values that hold only ",
           "cases or only controls (or only events), and drop or merge such covariates")
  }
  paste0("the null model of ", what, where, " is not to be trusted: ", paste(parts, collapse = "; "), advice)
}

# Gives the warning of a null fit, when there is one.
signalNull <- function(condition) if (!is.null(condition)) warning(condition)

# Evaluates `expr` (the fits of `count` training folds), giving the null
# warnings of its fits as one that says in how many folds they arose.
gatherNullWarnings <- function(expr, count) {
  got <- list()
  out <- withCallingHandlers(expr, mdrNullWarning = function(w) {
    got[[length(got) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  if (length(got)) {
    field <- function(name) unlist(lapply(got, `[[`, name))
    where <- paste0(" in ", length(got), " of ", count, " training folds")
    warning(structure(class = c("mdrNullWarning", "warning", "condition"),
                      list(message = nullWarningText(field("said"), field("aliased"), field("involved"),
                                                     field("affected"), got[[1]]$what, where), call = NULL)))
  }
  out
}

quietNullWarnings <- function(expr) {
  withCallingHandlers(expr, mdrNullWarning = function(w) invokeRestart("muffleWarning"))
}

# The rows of the user's data of some individuals of the analysis.
userRows <- function(data, which) if (is.null(data$rows)) which else data$rows[which]
