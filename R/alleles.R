#' Allele counts from genotypes written as text
#'
#' Turns genotypes written as text, one column per SNP and one row per
#' individual, into counts of one allele per SNP (0, 1, 2 and `NA`), the
#' coding every function of the package takes. [mdrData()] calls it for a
#' character matrix or a data frame of character or factor columns.
#'
#' A genotype is read in any of the common spellings: two letters (`"AG"`),
#' two alleles separated by `"/"` or `"|"` (`"A/G"`, `"A|G"`, or longer
#' alleles such as `"AT/A"`), or the allele numbers of a VCF file (`"0/1"`,
#' `"1|1"`); letters may be in either case, alleles in either order (`"GA"`
#' is `"AG"`). The two-letter spelling takes the nucleotides `A`, `C`, `G`,
#' `T` and the indel codes `I` and `D`. Anything else is a missing call:
#' `NA`, `""`, `"NA"`, PLINK's `"00"`, VCF's `"./."`, a half call such as
#' `"A/."`, `"NN"` and any other text.
#'
#' For each SNP the counted allele is its minor allele (the one with fewer
#' copies among the calls; on a tie the one that sorts last, so `"1"` for
#' `"0/1"`), unless `counted` names one. A SNP with one allele only
#' (monomorphic) has no minor allele: its counted allele is `NA` and every
#' call is 0, as PLINK 1.9 codes it; a SNP without any call is `NA`
#' throughout. A SNP with more than two alleles is refused.
#'
#' @param geno Genotypes as text: a character matrix or a data frame of
#'   character or factor columns, one row per individual and one column per
#'   SNP.
#' @param counted `NULL` to count each SNP's minor allele, or the allele to
#'   count: one for every SNP (e.g. `"1"`, the alternative allele of VCF
#'   genotypes), or one per SNP (in column order, or named by SNP), `NA` for
#'   the minor allele of that SNP. An allele that a SNP does not show is
#'   counted as absent (every call 0), as long as the SNP shows at most one
#'   other allele.
#' @return An integer matrix of the same dimensions and names, the copies of
#'   the counted allele in each call, with an attribute `"alleles"`: a data
#'   frame of `snp`, `counted` and `other` (the other allele), one row per
#'   SNP.
#' @seealso [mdrData()], which keeps the alleles as `x$alleles`.
#' @examples
#' geno <- cbind(rs1 = c("AG", "GG", "GA", "AA", "00"),
#'               rs2 = c("C/T", "C/C", "C|C", NA, "T/T"),
#'               rs3 = c("0/1", "1/1", "./.", "0|1", "0/0"))
#' counts <- alleleCounts(geno)
#' counts
#' attr(counts, "alleles")
#' alleleCounts(geno, counted = c(rs1 = "G", rs2 = "C", rs3 = "1"))
#' @export
alleleCounts <- function(geno, counted = NULL) {
  if (!isGenotypeText(geno)) {
    stopArg("'geno' must be a character matrix or a data frame of character or factor columns")
  }
  frame <- is.data.frame(geno)
  p <- ncol(geno)
  snps <- snpNames(colnames(geno), p, "geno")
  wanted <- countedAlleles(counted, snps)
  columns <- lapply(seq_len(p), function(j) {
    column <- if (frame) as.character(geno[[j]]) else geno[, j]
    countColumn(column, wanted[j], snps[j])
  })
  out <- matrix(unlist(lapply(columns, `[[`, "counts"), use.names = FALSE), nrow(geno), p)
  storage.mode(out) <- "integer"
  ids <- if (frame) {
    if (is.integer(attr(geno, "row.names"))) NULL else attr(geno, "row.names")
  } else {
    rownames(geno)
  }
  dimnames(out) <- list(ids, colnames(geno))
  attr(out, "alleles") <- data.frame(snp = snps, counted = vapply(columns, `[[`, "", "counted"),
                                     other = vapply(columns, `[[`, "", "other"), stringsAsFactors = FALSE)
  out
}

isGenotypeText <- function(geno) {
  if (is.data.frame(geno)) {
    return(ncol(geno) > 0L && all(vapply(geno, function(col) is.character(col) || is.factor(col), NA)))
  }
  is.matrix(geno) && is.character(geno)
}

# The allele to count for each SNP, NA for its minor allele.
countedAlleles <- function(counted, snps) {
  p <- length(snps)
  if (is.null(counted)) return(rep(NA_character_, p))
  if (is.factor(counted)) counted <- as.character(counted)
  if (!is.character(counted) && !allMissing(counted)) stopArg("'counted' must be allele names (character)")
  counted <- stats::setNames(toupper(as.character(counted)), names(counted))
  if (!is.null(names(counted))) {
    unknown <- setdiff(names(counted), snps)
    if (length(unknown)) stopArg("'counted' names unknown SNPs: ", listSome(unknown))
    return(unname(counted[snps]))
  }
  if (length(counted) == 1L) return(rep(counted, p))
  if (length(counted) != p) stopArg("'counted' must hold one allele, or one per SNP (", p, ")")
  counted
}

# The two alleles of each genotype spelling (a two-column matrix), NA for
# the spellings that are not a call.
parseGenotypes <- function(text) {
  s <- toupper(gsub("[[:space:]]", "", text))
  pair <- matrix(NA_character_, length(s), 2L)
  letters2 <- !is.na(s) & grepl("^[ACGTID]{2}$", s)
  pair[letters2, ] <- cbind(substr(s[letters2], 1L, 1L), substr(s[letters2], 2L, 2L))
  allele <- "([ACGT]+|[ID]|[0-9]+)"
  split <- !is.na(s) & grepl(paste0("^", allele, "[/|]", allele, "$"), s)
  if (any(split)) {
    parts <- matrix(unlist(strsplit(s[split], "[/|]")), ncol = 2L, byrow = TRUE)
    # VCF's allele numbers and written alleles do not mix within a call.
    numbered <- matrix(grepl("^[0-9]", parts), ncol = 2L)
    parts[numbered[, 1] != numbered[, 2], ] <- NA
    pair[split, ] <- parts
  }
  pair
}

# One SNP's column of spellings as counts of its counted allele, which is
# `wanted` or (NA) the minor allele.
countColumn <- function(column, wanted, snp) {
  spellings <- unique(column)
  at <- match(column, spellings)
  pair <- parseGenotypes(spellings)
  copies <- tabulate(at, length(spellings))
  called <- !is.na(pair[, 1])
  calledAlleles <- c(pair[called, 1], pair[called, 2])
  alleles <- sort(unique(calledAlleles), method = "radix")  # C-locale order, whatever the session's
  alleleCopies <- vapply(alleles, function(a) sum(rep(copies[called], 2L)[calledAlleles == a]), 0)
  if (length(alleles) > 2L) {
    stopArg("'geno' SNP '", snp, "' has more than two alleles (", listSome(alleles), "); ",
            "split multi-allelic sites into biallelic SNPs first")
  }
  if (!is.na(wanted)) {
    if (length(alleles) == 2L && !wanted %in% alleles) {
      stopArg("'counted' allele '", wanted, "' of SNP '", snp, "' is not one of its alleles (",
              paste(alleles, collapse = ", "), ")")
    }
    counted <- wanted
  } else if (length(alleles) == 2L) {
    fewer <- alleleCopies[[1]] < alleleCopies[[2]]
    counted <- alleles[if (fewer) 1L else 2L]
  } else {
    counted <- NA_character_
  }
  other <- setdiff(alleles, counted)
  perSpelling <- if (is.na(counted)) integer(length(spellings)) else (pair[, 1] == counted) + (pair[, 2] == counted)
  perSpelling[!called] <- NA
  list(counts = perSpelling[at], counted = counted, other = if (length(other)) other else NA_character_)
}
