#' The MDR risk table of one SNP combination
#'
#' Counts the cases and controls in every genotype cell of one to four SNPs
#' and labels each cell high or low risk by its ratio of cases to controls.
#' A cell is high risk when cases / controls is above `threshold`; a cell at
#' exactly `threshold` is labelled by `ties` (by default high risk for a
#' single SNP, low for a combination). This is exactly how [mdrSearch()]
#' labels cells, so a model built here has the scores the search reports for
#' the same combination. A cell with cases and no controls has the ratio `Inf`
#' and is high risk; a cell without individuals has the ratio `NaN` and is
#' low risk. Individuals with a missing genotype in one of the SNPs are not
#' counted.
#'
#' @inheritParams mdrSearch
#' @param snps The SNPs of the combination, one to four names or column
#'   numbers of `geno`; the first varies fastest in the table. Also taken: one
#'   string of names joined by "," (the `snps` column of a table of models),
#'   one row of the `models` table of [mdrSearch()] or [mdrCV()], an
#'   `"mdrSearch"` result (its model of `order` and `rank`) or an `"mdrCV"`
#'   result (its overall model, or the chosen model of `order`).
#' @param ... For `snps` an `"mdrSearch"` result: `order`, the order of the
#'   model (by default the highest order searched), and `rank`, its rank
#'   within that order (by default 1, the best). For an `"mdrCV"` result:
#'   `order`, the order whose chosen model is built (by default that of the
#'   overall model). Unused by the methods.
#'
#' With an `"mdrSearch"` result and `threshold = NULL`, the search's threshold
#' is taken, so that the model built on the searched data has the scores the
#' search reports. With an `"mdrSearch"` or `"mdrCV"` result and `ties` not
#' given, the result's tie rule is taken.
#'
#' The association of the model with status is measured on its two by two
#' table of high and low risk against cases and controls (`TP`, `FP`, `FN`,
#' `TN`): the odds ratio `TP * TN / (FP * FN)` with Woolf's 95\% confidence
#' interval, `exp(log(OR) +- qnorm(0.975) * sqrt(1/TP + 1/FP + 1/FN + 1/TN))`,
#' where 0.5 is added to each of the four counts when one of them is 0; and
#' Pearson's chi-square test of independence without continuity correction
#' ([stats::chisq.test()] with `correct = FALSE`), 1 degree of freedom.
#'
#' @return An object of class `"mdrModel"`, a list with
#'   \describe{
#'     \item{snps}{the SNP names.}
#'     \item{columns}{their column numbers in `geno`.}
#'     \item{threshold}{the threshold used.}
#'     \item{ties}{the tie rule used.}
#'     \item{cells}{a data frame with one row per genotype cell (3, 9, 27 or
#'       81): one column of genotypes (0, 1, 2) per SNP, named after it, then
#'       `cases`, `controls`, `ratio` and `highRisk` (logical). With
#'       `covariates`: `cases`, `controls`, `n` (individuals), `score` (the
#'       sum of their scores), `sum` (that sum in fixed point, a whole
#'       number) and `highRisk`; with a quantitative `trait`: `n`, `mean`
#'       (the mean of the trait in the cell, or with `covariates` of the
#'       trait less its covariate prediction; both from the fixed-point
#'       scores, see [mdrSearch()]), `sum` and `highRisk`; with a survival `trait`:
#'       `n`, `events`, `expected` (the events the null model expects of
#'       the cell's individuals), `score` (the sum of their martingale
#'       residuals, events less expected), `sum` and `highRisk`.}
#'     \item{scores}{the model's scores on the individuals it was built from:
#'       `TP`, `FP`, `TN`, `FN`, `sensitivity`, `specificity`,
#'       `balancedAccuracy`; for a `trait`: `nHigh`, `nLow`, `meanHigh`,
#'       `meanLow` (on the scale of the cells' means) and `t` (`NaN` where
#'       undefined, `Inf` at a pooled variance of 0), and for a survival trait also the log-rank test
#'       of high against low cells, `eventsHigh`, `expectedHigh`,
#'       `logRankChiSquare` and `logRankP` (as in [mdrSearch()]).}
#'     \item{adjustment, scale}{with `covariates` or `trait`: the kind of
#'       analysis and the covariates, and the fixed-point scale.}
#'     \item{null}{with a survival `trait`: the Cox null fit that
#'       [mdrScore()] scores new individuals by (coefficients, covariate
#'       means and design columns, baseline cumulative hazard).}
#'     \item{association}{the association of the risk labels with status on
#'       these individuals: `oddsRatio`, its 95\% confidence interval `lower`
#'       and `upper`, `chiSquare` and its p-value `p` (see Details).}
#'     \item{n, cases, controls}{the numbers of individuals, cases and controls.}
#'     \item{snpCount}{the number of SNPs of `geno`.}
#'     \item{call}{the matched call.}
#'     \item{casesLevel}{for a factor `status`, the level taken as the cases;
#'       otherwise `NULL`.}
#'     \item{analysis}{the kind of analysis (the ratio rule, covariate-adjusted
#'       case-control or a quantitative trait), which the methods consult.}
#'   }
#'   It has `print()`, `summary()`, `as.data.frame()` (the cells), `predict()`
#'   ([predict.mdrModel()]) and `plot()` ([plot.mdrModel()]) methods;
#'   [mdrScore()] scores it on new data.
#'
#' @seealso [mdrSearch()] to find combinations, [predict.mdrModel()],
#'   [mdrScore()], [plot.mdrModel()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 6, replace = TRUE), 300, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' risk <- (geno[, 2] == 2) != (geno[, 5] == 2)
#' status <- rbinom(300, 1, ifelse(risk, 0.8, 0.3))
#' model <- mdrModel(geno[1:200, ], status[1:200], c("rs2", "rs5"))
#' model
#' predict(model, geno[201:210, ])
#' mdrScore(model, geno[201:300, ], status[201:300])
#' found <- mdrSearch(geno[1:200, ], status[1:200], order = 1:2)
#' mdrModel(geno[1:200, ], status[1:200], found)            # the best pair
#' mdrModel(geno[1:200, ], status[1:200], found, order = 1, rank = 2)
#' mdrModel(geno[1:200, ], status[1:200], found$models$snps[1])
#' @export
mdrModel <- function(geno, status = NULL, snps, threshold = NULL, ties = c("default", "high", "low"), ...,
                     covariates = NULL, trait = NULL) {
  call <- match.call()
  choice <- modelDots(list(...))
  chosen <- chosenSnps(snps, choice$order, choice$rank)
  trait <- dataTrait(geno, status, trait)
  statistic <- selectStatistic(status, trait, covariates)
  # A model rebuilt from a search of the same analysis takes its threshold.
  if (is.null(threshold) && identical(chosen$analysis, statistic$name)) threshold <- chosen$threshold
  # A model rebuilt from a search or cross-validation keeps its tie rule.
  ties <- if (missing(ties) && !is.null(chosen$ties)) chosen$ties else checkTies(ties)
  a <- analysisInput(geno, status, trait, covariates, threshold, ties, packing = FALSE, statistic = statistic)
  columns <- checkSnps(splitSnps(chosen$snps, a$snps), a$snps)
  newModel(a, columns, a$statistic$fit(a$data, everyone(a$data)), call)
}

# The model of some SNPs (column numbers) from the checked input
# (analysisInput()), its cells labelled and scored under the scorer.
newModel <- function(a, columns, scorer, call) {
  statistic <- a$statistic
  data <- a$data
  cell <- cellIndex(inputColumns(data$input, columns))
  genotypes <- expand.grid(rep(list(0:2), length(columns)), KEEP.OUT.ATTRS = FALSE)
  names(genotypes) <- a$snps[columns]
  fields <- statistic$fields(data, scorer)
  model <- structure(c(list(snps = a$snps[columns], columns = columns, threshold = fields$threshold,
                            ties = fields$ties, cells = statistic$cells(data, scorer, cell, 3L^length(columns), genotypes),
                            scores = NULL, n = data$n, cases = data$cases, controls = data$controls,
                            snpCount = length(a$snps), call = call, casesLevel = data$casesLevel),
                       fields[setdiff(names(fields), c("threshold", "ties"))], list(analysis = statistic)),
                     class = "mdrModel")
  model$scores <- statistic$modelScores(data, scorer, riskLabels(model, cell))
  if (statistic$classifies) model$association <- riskAssociation(model$scores)
  model
}

# The arguments that choose a model of a search or cross-validation.
modelDots <- function(dots) {
  if (length(dots) && (is.null(names(dots)) || !all(names(dots) %in% c("order", "rank")))) {
    stopArg("'...' takes only 'order' and 'rank', to choose a model of a search")
  }
  dots
}

# The SNPs (and, from a search, its threshold) of the model asked for by
# `snps`: SNPs as they are, a row of a table of models, a search or a
# cross-validation.
chosenSnps <- function(snps, order, rank) {
  if (inherits(snps, "mdrSearch")) return(searchedSnps(snps, order, rank))
  if (!is.null(rank)) stopArg("'rank' chooses a model of an \"mdrSearch\" result given as 'snps'")
  if (inherits(snps, "mdrCV")) return(list(snps = cvSnps(snps, order), ties = snps$ties))
  if (!is.null(order)) {
    stopArg("'order' chooses a model of an \"mdrSearch\" or \"mdrCV\" result given as 'snps'")
  }
  if (is.data.frame(snps)) return(list(snps = rowSnps(snps)))
  list(snps = snps)
}

searchedSnps <- function(found, order, rank) {
  order <- if (is.null(order)) max(found$order) else checkModelOrder(order, found$order)
  rank <- if (is.null(rank)) 1L else checkRank(rank)
  models <- found$models
  row <- which(models$order == order & models$rank == rank)
  if (!length(row)) {
    stopArg("'rank' ", rank, " is past the ", sum(models$order == order), " models of order ",
            order, " that the search kept")
  }
  list(snps = rowSnps(models[row, , drop = FALSE]), threshold = found$threshold, ties = found$ties,
       analysis = statisticOf(found)$name)
}

cvSnps <- function(cv, order) {
  if (is.null(order)) return(cv$best$snps)
  cv$orders$snps[cv$orders$order == checkModelOrder(order, cv$order)]
}

checkModelOrder <- function(order, searched) {
  if (!is.numeric(order) || length(order) != 1L || !order %in% searched) {
    stopArg("'order' must be one of the orders searched (", paste(searched, collapse = ", "),
            "), not ", listSome(as.character(order)))
  }
  as.integer(order)
}

checkRank <- function(rank) {
  if (!isWholeNumber(rank)) {
    stopArg("'rank' must be a positive whole number, not ", listSome(as.character(rank)))
  }
  as.integer(rank)
}

# The SNPs of one row of a table of models: its columns snp1 ... snp4, or else
# its comma-joined `snps`.
rowSnps <- function(row) {
  if (nrow(row) != 1L) stopArg("'snps' as a table of models must be one row, not ", nrow(row))
  positions <- intersect(names(row), paste0("snp", seq_len(kMostOrder)))
  if (length(positions)) {
    snps <- unlist(row[positions], use.names = FALSE)
    return(as.character(snps[!is.na(snps)]))
  }
  if (!is.null(row$snps)) return(as.character(row$snps))
  stopArg("'snps' as a table of models needs the columns snp1 ... snp4 or snps")
}

# One comma-joined string of SNP names split into its names, unless it is the
# name of a SNP itself.
splitSnps <- function(snps, names) {
  if (is.character(snps) && length(snps) == 1L && !is.na(snps) && !snps %in% names &&
      grepl(",", snps, fixed = TRUE)) {
    return(trimws(strsplit(snps, ",", fixed = TRUE)[[1]]))
  }
  snps
}

# The odds ratio of a model's high/low x case/control table with Woolf's 95%
# interval (0.5 added to every count when one is 0, so that both stay finite)
# and Pearson's chi-square test without continuity correction.
riskAssociation <- function(scores) {
  counts <- scores[c("TP", "FP", "FN", "TN")]
  if (any(counts == 0)) counts <- counts + 0.5
  logOdds <- log(counts[["TP"]]) + log(counts[["TN"]]) - log(counts[["FP"]]) - log(counts[["FN"]])
  halfWidth <- stats::qnorm(0.975) * sqrt(sum(1 / counts))
  table <- matrix(scores[c("TP", "FN", "FP", "TN")], 2L)
  # Small expected counts only make the test approximate; the p-value stays.
  test <- if (sum(table) > 0) {
    withCallingHandlers(stats::chisq.test(table, correct = FALSE),
                        warning = function(w) invokeRestart("muffleWarning"))
  } else {
    list(statistic = NaN, p.value = NA_real_)
  }
  c(oddsRatio = exp(logOdds), lower = exp(logOdds - halfWidth), upper = exp(logOdds + halfWidth),
    chiSquare = unname(test$statistic), p = test$p.value)
}

# The cell of every individual, 1-based, first SNP fastest (as the risk table
# lays out its cells); NA where a genotype is missing.
cellIndex <- function(genotypes) {
  as.vector(genotypes %*% 3^(seq_len(ncol(genotypes)) - 1L)) + 1
}

riskLabels <- function(model, cell) as.integer(model$cells$highRisk)[cell]

scorePredictions <- function(predicted, status) {
  tp <- sum(predicted == 1 & status == 1, na.rm = TRUE)
  fp <- sum(predicted == 1 & status == 0, na.rm = TRUE)
  tn <- sum(predicted == 0 & status == 0, na.rm = TRUE)
  fn <- sum(predicted == 0 & status == 1, na.rm = TRUE)
  sensitivity <- tp / (tp + fn)
  specificity <- tn / (tn + fp)
  stats::setNames(c(tp, fp, tn, fn, sensitivity, specificity,
                    (sensitivity + specificity) * 0.5), scoreNames)
}

# The model's SNPs in new genotypes: by name when the new data has SNP names;
# without names, the model's columns alone in its order, or all SNPs of the
# training data at the model's column numbers. Any other width would pick
# SNPs by position with nothing to tell whether they are the model's.
modelGenotypes <- function(model, newdata) {
  if (inherits(newdata, "mdrData")) {
    columns <- match(model$snps, newdata$snps)
    if (anyNA(columns)) stopArg("'newdata' lacks the SNPs ", listSome(model$snps[is.na(columns)]))
    return(dataColumns(newdata, NULL, columns))
  }
  named <- !is.null(colnames(newdata))
  newdata <- checkGeno(newdata, "newdata")
  if (named) {
    columns <- match(model$snps, colnames(newdata))
    if (anyNA(columns)) {
      stopArg("'newdata' lacks the SNPs ", listSome(model$snps[is.na(columns)]))
    }
  } else if (ncol(newdata) == length(model$snps)) {
    columns <- seq_along(model$snps)
  } else if (!is.null(model$snpCount) && ncol(newdata) == model$snpCount) {
    columns <- model$columns
  } else {
    stopArg("'newdata' has ", ncol(newdata), " columns and no SNP names; give it column names, ",
            "or exactly the model's ", length(model$snps), " SNP column",
            if (length(model$snps) > 1L) "s", " (", paste(model$snps, collapse = ", "), ")",
            if (!is.null(model$snpCount)) paste0(", or all ", model$snpCount, " SNPs it was built from"))
  }
  newdata[, columns, drop = FALSE]
}

#' Risk labels of new individuals
#'
#' Labels every individual of `newdata` with the risk of its genotype cell in
#' the model. Individuals whose genotype cell had no individuals when the
#' model was built get the cell's low-risk label 0, as the risk table labels
#' such cells.
#'
#' @param object An `"mdrModel"` from [mdrModel()].
#' @param newdata Genotypes in the forms [mdrModel()] takes. When it has
#'   column names (always for an `"mdrData"` object), the model's SNPs are
#'   found by name. Without names it must hold either exactly the model's
#'   SNPs, in the model's order, or all the SNPs the model was built from, in
#'   their order.
#' @param type `"class"`: the risk label; `"prob"`: the fraction of cases
#'   among the individuals the model was built from in the same genotype
#'   cell.
#' @param ... Unused.
#' @return A vector with one entry per row of `newdata`, named by its row
#'   names. For `type = "class"` an integer vector: 1 (high risk), 0 (low
#'   risk), or `NA` when the individual cannot be classified because one of
#'   the model's genotypes is missing. For `type = "prob"` a numeric vector
#'   of case fractions, `NA` for a missing genotype or a cell that had no
#'   individuals.
#' @seealso [mdrModel()], [mdrScore()].
#' @examples
#' geno <- matrix(c(0, 1, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2), 6, 2,
#'                dimnames = list(NULL, c("rs1", "rs2")))
#' model <- mdrModel(geno, c(0, 1, 1, 0, 1, 0), c("rs1", "rs2"), threshold = 1)
#' predict(model, rbind(a = c(1, 0), b = c(2, NA)))
#' @export
predict.mdrModel <- function(object, newdata, type = c("class", "prob"), ...) {
  type <- checkPredictionType(type)
  checkModelObject(object)
  genotypes <- modelGenotypes(object, newdata)
  cell <- cellIndex(genotypes)
  predicted <- if (type == "class") {
    riskLabels(object, cell)
  } else if (!statisticOf(object)$classifies) {
    stopArg("type = \"prob\" needs a case-control model; a ", statisticOf(object)$name,
            " model predicts only its labels")
  } else {
    fraction <- object$cells$cases / (object$cells$cases + object$cells$controls)
    fraction[is.nan(fraction)] <- NA
    fraction[cell]
  }
  stats::setNames(predicted, rownames(genotypes))
}

predictionTypes <- c("class", "prob")

# A model that predicts needs what mdrModel() gave it: one to four SNP names,
# as many column numbers, the number of SNPs it was built from, and one
# label (and case and control count) per genotype cell.
checkModelObject <- function(model) {
  bad <- function(...) stopArg("'object' is not a model as mdrModel() makes it: ", ...)
  k <- length(model$snps)
  if (!is.character(model$snps) || k < 1L || k > kMostOrder || anyNA(model$snps)) {
    bad("'snps' must be 1 to ", kMostOrder, " SNP names")
  }
  if (!is.numeric(model$columns) || length(model$columns) != k || anyNA(model$columns) ||
      any(model$columns < 1 | !isWhole(model$columns))) {
    bad("'columns' must be a column number for each SNP")
  }
  count <- model$snpCount
  if (!is.null(count) && (!is.numeric(count) || length(count) != 1L || is.na(count) || count < max(model$columns))) {
    bad("'snpCount' must be the number of SNPs the model was built from")
  }
  cells <- model$cells
  if (!is.list(cells) || !is.logical(cells$highRisk) || length(cells$highRisk) != 3L^k || anyNA(cells$highRisk)) {
    bad("'cells' must label each of its 3^", k, " genotype cells high or low")
  }
  invisible(model)
}

checkPredictionType <- function(type) {
  if (identical(type, predictionTypes)) return(predictionTypes[1])
  if (!is.character(type) || length(type) != 1L || !type %in% predictionTypes) {
    stopArg("'type' must be ", paste0('"', predictionTypes, '"', collapse = " or "), ", not ",
            listSome(as.character(type)))
  }
  type
}

#' Scores of an MDR model on individuals of known status
#'
#' Predicts every individual of `newdata` with [predict.mdrModel()] and
#' compares the labels with `status`: high risk counts as a predicted case.
#' Individuals that cannot be classified are not counted.
#'
#' @param model An `"mdrModel"` from [mdrModel()].
#' @inheritParams predict.mdrModel
#' @param status The status of the individuals of `newdata`, in the forms
#'   [mdrSearch()] takes; one class alone is allowed here. For an `"mdrData"`
#'   object, `NULL` (the default) takes the object's status, and individuals
#'   whose status is missing are not counted.
#' @param trait,covariates For a model of a survival trait: the survival
#'   trait of the individuals of `newdata`, `survival::Surv(time, event)`,
#'   and, when the model was adjusted, their covariates in the form the
#'   model was built from (giving the same design columns). Each individual
#'   is scored by its martingale residual under the model's null fit (its
#'   event less exp(linear predictor) times the baseline cumulative hazard
#'   at its time), rounded to the model's fixed point; individuals with a
#'   missing call, time, event or covariate are not counted. Unused for
#'   other models.
#' @return A named numeric vector of class `"mdrScores"`: `TP`, `FP`, `TN`,
#'   `FN` (true and false positives, true and false negatives), `sensitivity`
#'   TP / (TP + FN), `specificity` TN / (TN + FP) and `balancedAccuracy`,
#'   their mean. A quotient without individuals is `NaN`. Its `print()`
#'   method shows the counts as whole numbers; indexing it gives plain
#'   numbers. For a model of a survival trait, a named numeric vector:
#'   `nHigh`, `nLow`, `meanHigh`, `meanLow` (individuals in high and low
#'   cells and their mean residuals), `t` (the two-sample t statistic of the
#'   residuals, high against low), and the log-rank test of high against
#'   low: `eventsHigh`, `expectedHigh`, `logRankChiSquare`, `logRankP`.
#' @seealso [mdrModel()], [predict.mdrModel()].
#' @examples
#' set.seed(2)
#' geno <- matrix(sample(0:2, 200 * 3, replace = TRUE), 200, 3)
#' status <- rbinom(200, 1, ifelse(geno[, 1] == 2, 0.8, 0.4))
#' model <- mdrModel(geno[1:100, ], status[1:100], 1)
#' mdrScore(model, geno[101:200, ], status[101:200])
#' @export
mdrScore <- function(model, newdata, status = NULL, trait = NULL, covariates = NULL) {
  if (!inherits(model, "mdrModel")) stopArg("'model' must be an \"mdrModel\" from mdrModel()")
  statisticOf(model)$scoreNew(model, newdata, status, trait, covariates)
}

# mdrScore() of a model that classifies cases against controls: its labels
# against the status.
classScoreNew <- function(model, newdata, status, trait, covariates) {
  if (!is.null(trait) || !is.null(covariates)) {
    stopArg("'trait' and 'covariates' score a model of a survival trait; 'model' is not one")
  }
  predicted <- stats::predict(model, newdata)
  if (inherits(newdata, "mdrData") && is.null(status)) {
    status <- unname(newdata$status)
  } else {
    status <- checkStatus(status, length(predicted), bothClasses = FALSE, rowsOf = "newdata")
  }
  structure(scorePredictions(predicted, status), class = "mdrScores")
}

#' @describeIn mdrScore Prints the counts as whole numbers, then the rates;
#'   returns `x` invisibly.
#' @param x An `"mdrScores"` vector from `mdrScore()`.
#' @param digits Significant digits of the rates.
#' @export
print.mdrScores <- function(x, digits = 4, ...) {
  scores <- unclass(x)
  counts <- c("TP", "FP", "TN", "FN")
  print(stats::setNames(as.integer(scores[counts]), counts))
  print(scores[setdiff(names(scores), counts)], digits = digits)
  invisible(x)
}

# The first line of a model's print-out and of its summary's.
modelHeader <- function(x, digits) {
  statistic <- statisticOf(x)
  headerText(paste0("MDR model ", paste(x$snps, collapse = " x "), " built from ", statistic$who(x),
                    statistic$settings(x, digits), statistic$scoredAs(x)))
}

#' @describeIn mdrModel Prints the risk table and the scores; returns `x`
#'   invisibly. The table lists the non-empty cells: the genotype of each SNP,
#'   `cases`, `controls`, their `ratio` and the cell's `risk` (high or low).
#'   Then come the scores on the individuals the model was built from and the
#'   odds ratio of high risk with its 95\% confidence interval (CI), the
#'   chi-square statistic and its p-value (see Details).
#' @param x An `"mdrModel"`.
#' @param digits Significant digits of ratios and scores.
#' @export
print.mdrModel <- function(x, digits = 4, ...) {
  cat(modelHeader(x, digits), "\n", sep = "")
  cat(casesLine(x))
  statisticOf(x)$modelLines(x, digits)
  invisible(x)
}

scoresLine <- function(scores, digits) {
  paste0("On these individuals: balanced accuracy ",
         format(scores[["balancedAccuracy"]], digits = digits),
         ", sensitivity ", format(scores[["sensitivity"]], digits = digits),
         ", specificity ", format(scores[["specificity"]], digits = digits))
}

# Models saved before the association was stored get it from their scores.
modelAssociation <- function(model) {
  if (is.null(model$association)) riskAssociation(model$scores) else model$association
}

#' @describeIn mdrModel A short account of the model, an object of class
#'   `"summary.mdrModel"`: its SNPs, sizes, threshold, the numbers of high-
#'   and low-risk and of empty cells, `scores` and `association`; it has its
#'   own `print()` method.
#' @param object An `"mdrModel"`.
#' @export
summary.mdrModel <- function(object, ...) {
  counted <- if (is.null(object$cells$n)) object$cells$cases + object$cells$controls > 0 else object$cells$n > 0
  summary <- object[c("snps", "n", "cases", "controls", "threshold", "scores")]
  summary$ties <- object$ties
  summary$casesLevel <- object$casesLevel
  summary$adjustment <- object$adjustment
  summary$cells <- c(high = sum(object$cells$highRisk), low = sum(!object$cells$highRisk & counted),
                     empty = sum(!counted))
  if (statisticOf(object)$classifies) summary$association <- modelAssociation(object)
  summary$analysis <- statisticOf(object)
  structure(summary, class = "summary.mdrModel")
}

#' @rdname mdrModel
#' @export
print.summary.mdrModel <- function(x, digits = 4, ...) {
  cat(modelHeader(x, digits), "\n", sep = "")
  cat(casesLine(x))
  statisticOf(x)$modelSummaryLines(x, digits)
  invisible(x)
}

#' @describeIn mdrModel The risk table, one row per genotype cell (the
#'   `cells` element).
#' @param row.names,optional As in [base::as.data.frame()].
#' @export
as.data.frame.mdrModel <- function(x, row.names = NULL, optional = FALSE, ...) {
  cells <- x$cells
  if (!is.null(row.names)) rownames(cells) <- row.names
  cells
}
