#' The MDR risk table of one SNP combination
#'
#' Counts the cases and controls in every genotype cell of one to four SNPs
#' and labels each cell high or low risk by its ratio of cases to controls.
#' A cell is high risk when cases / controls is above `threshold`; for a single
#' SNP when it is at least `threshold`. This is exactly how [mdrSearch()]
#' labels cells, so a model built here has the scores the search reports for
#' the same combination. A cell with cases and no controls has the ratio `Inf`
#' and is high risk; a cell without individuals has the ratio `NaN` and is
#' low risk. Individuals with a missing genotype in one of the SNPs are not
#' counted.
#'
#' @inheritParams mdrSearch
#' @param snps The SNPs of the combination, one to four names or column
#'   numbers of `geno`; the first varies fastest in the table.
#'
#' @return An object of class `"mdrModel"`, a list with
#'   \describe{
#'     \item{snps}{the SNP names.}
#'     \item{columns}{their column numbers in `geno`.}
#'     \item{threshold}{the threshold used.}
#'     \item{cells}{a data frame with one row per genotype cell (3, 9, 27 or
#'       81): one column of genotypes (0, 1, 2) per SNP, named after it, then
#'       `cases`, `controls`, `ratio` and `highRisk` (logical).}
#'     \item{scores}{the model's scores on the individuals it was built from:
#'       `TP`, `FP`, `TN`, `FN`, `sensitivity`, `specificity`,
#'       `balancedAccuracy`.}
#'     \item{n, cases, controls}{the numbers of individuals, cases and controls.}
#'     \item{call}{the matched call.}
#'     \item{casesLevel}{for a factor `status`, the level taken as the cases;
#'       otherwise `NULL`.}
#'   }
#'   It has `print()`, `predict()` ([predict.mdrModel()]) and `plot()`
#'   ([plot.mdrModel()]) methods; [mdrScore()] scores it on new data.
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
#' @export
mdrModel <- function(geno, status = NULL, snps, threshold = NULL) {
  call <- match.call()
  input <- genotypeInput(geno, status)
  casesLevel <- statusCasesLevel(status)
  status <- input$status
  columns <- checkSnps(snps, input$snps)
  threshold <- checkThreshold(threshold, status)

  cell <- cellIndex(inputColumns(input, columns))
  size <- 3L^length(columns)
  cases <- tabulate(cell[status == 1], size)
  controls <- tabulate(cell[status == 0], size)
  ratio <- cases / controls
  highRisk <- if (length(columns) == 1L) ratio >= threshold else ratio > threshold
  genotypes <- expand.grid(rep(list(0:2), length(columns)), KEEP.OUT.ATTRS = FALSE)
  names(genotypes) <- input$snps[columns]
  cells <- data.frame(genotypes, cases = cases, controls = controls, ratio = ratio,
                      highRisk = !is.na(highRisk) & highRisk, check.names = FALSE)
  model <- structure(list(snps = input$snps[columns], columns = columns,
                          threshold = threshold, cells = cells, scores = NULL,
                          n = length(status), cases = sum(status == 1),
                          controls = sum(status == 0), call = call, casesLevel = casesLevel),
                     class = "mdrModel")
  model$scores <- scorePredictions(riskLabels(model, cell), status)
  model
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

# The model's SNPs in new genotypes: by name when the new data has SNP names,
# else at the model's column numbers.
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
  } else {
    columns <- model$columns
    if (max(columns) > ncol(newdata)) {
      stopArg("'newdata' has ", ncol(newdata), " columns and no SNP names; the model needs ",
              "column ", max(columns))
    }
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
#'   found by name; otherwise at the model's column numbers.
#' @param ... Unused.
#' @return An integer vector with one entry per row of `newdata`, named by its
#'   row names: 1 (high risk), 0 (low risk), or `NA` when the individual
#'   cannot be classified because one of the model's genotypes is missing.
#' @seealso [mdrModel()], [mdrScore()].
#' @examples
#' geno <- matrix(c(0, 1, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2), 6, 2,
#'                dimnames = list(NULL, c("rs1", "rs2")))
#' model <- mdrModel(geno, c(0, 1, 1, 0, 1, 0), c("rs1", "rs2"), threshold = 1)
#' predict(model, rbind(a = c(1, 0), b = c(2, NA)))
#' @export
predict.mdrModel <- function(object, newdata, ...) {
  genotypes <- modelGenotypes(object, newdata)
  stats::setNames(riskLabels(object, cellIndex(genotypes)), rownames(genotypes))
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
#' @return A named numeric vector: `TP`, `FP`, `TN`, `FN` (true and false
#'   positives, true and false negatives), `sensitivity` TP / (TP + FN),
#'   `specificity` TN / (TN + FP) and `balancedAccuracy`, their mean. A
#'   quotient without individuals is `NaN`.
#' @seealso [mdrModel()], [predict.mdrModel()].
#' @examples
#' set.seed(2)
#' geno <- matrix(sample(0:2, 200 * 3, replace = TRUE), 200, 3)
#' status <- rbinom(200, 1, ifelse(geno[, 1] == 2, 0.8, 0.4))
#' model <- mdrModel(geno[1:100, ], status[1:100], 1)
#' mdrScore(model, geno[101:200, ], status[101:200])
#' @export
mdrScore <- function(model, newdata, status = NULL) {
  if (!inherits(model, "mdrModel")) stopArg("'model' must be an \"mdrModel\" from mdrModel()")
  predicted <- stats::predict(model, newdata)
  if (inherits(newdata, "mdrData") && is.null(status)) {
    status <- unname(newdata$status)
  } else {
    status <- checkStatus(status, length(predicted), bothClasses = FALSE, rowsOf = "newdata")
  }
  scorePredictions(predicted, status)
}

#' @describeIn mdrModel Prints the risk table and the scores; returns `x`
#'   invisibly.
#' @param x An `"mdrModel"`.
#' @param digits Significant digits of ratios and scores.
#' @param ... Unused.
#' @export
print.mdrModel <- function(x, digits = 4, ...) {
  cat("MDR model ", paste(x$snps, collapse = " x "), " built from ", x$n, " individuals (",
      x$cases, " cases, ", x$controls, " controls), threshold ",
      format(x$threshold, digits = digits), "\n", sep = "")
  cells <- x$cells
  cells$risk <- ifelse(cells$highRisk, "high", "low")
  cells$highRisk <- NULL
  print(cells[cells$cases + cells$controls > 0, , drop = FALSE], digits = digits,
        row.names = FALSE)
  empty <- sum(x$cells$cases + x$cells$controls == 0)
  if (empty) cat(empty, " empty cell", if (empty > 1) "s", " (low risk) not shown\n", sep = "")
  scores <- x$scores
  cat("On these individuals: balanced accuracy ", format(scores[["balancedAccuracy"]], digits = digits),
      ", sensitivity ", format(scores[["sensitivity"]], digits = digits),
      ", specificity ", format(scores[["specificity"]], digits = digits), "\n", sep = "")
  invisible(x)
}
