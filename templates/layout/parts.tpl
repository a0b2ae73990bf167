{{/* Pieces several pages share. */}}

{{/* A teacher's current hours against its weekly hours, the state in words as well as
     colour: "21 / 18 · 3 over". Dot is the teacher. */}}
{{define "workload" -}}
{{with .Balance -}}
<span class="workload workload-{{.State}}"><span title="{{T "hours of its activities"}}">{{$.CurrHours}}</span> / <span title="{{T "weekly hours"}}">{{if eq .State "unset"}}–{{else}}{{$.Hours}}{{end}}</span> · {{if eq .State "over"}}{{T "{1} over" .Difference}}{{else if eq .State "under"}}{{T "{1} under" .Difference}}{{else if eq .State "exact"}}{{T "exact"}}{{else}}{{T "no weekly hours"}}{{end}}</span>
{{- end}}
{{- end}}

{{/* The language switch: posts the language chosen and comes back to this page. */}}
{{define "language-switch" -}}
<form class="language-switch" method="post" action="/language" aria-label="{{T "Language"}}">
  <input type="hidden" name="back" value="{{here}}">
  <button type="submit" name="lang" value="it" lang="it"{{if eq lang "it"}} aria-current="true"{{end}}>Italiano</button>
  <button type="submit" name="lang" value="en" lang="en"{{if eq lang "en"}} aria-current="true"{{end}}>English</button>
</form>
{{- end}}

{{/* Choosing rows for a bulk change, in the actions column: in its head the box that
     chooses every row the search and filters show (shown by the script), in each row the
     row's own box. The boxes belong to the form with the id "bulk" wherever it stands. */}}
{{define "choose-all" -}}
<input type="checkbox" id="choose-all" class="choose" data-choose-all hidden aria-label="{{T "Choose every row shown"}}">
{{- end}}
{{define "choose-row" -}}
<input type="checkbox" class="choose" name="ids" value="{{.ID}}" form="bulk" id="choose-{{.ID}}" aria-label="{{T "Choose"}}">
{{- end}}

{{/* What becomes of the activities of the classes, subjects or teachers a bulk deletion
     deletes. Dot: the page's records, which the activities can move to, as options. */}}
{{define "bulk-dependents" -}}
<p class="muted" data-chosen aria-live="polite">{{T "Tick the rows to delete, then choose what becomes of their activities."}}</p>
<fieldset>
  <legend>{{T "Their activities"}}</legend>
  <div class="choice"><input type="radio" id="dependents-leave" name="dependents" value="leave" checked><label for="dependents-leave">{{T "Leave them as they are: they keep pointing to the deleted record"}}</label></div>
  <div class="choice"><input type="radio" id="dependents-delete" name="dependents" value="delete"><label for="dependents-delete">{{T "Delete them too"}}</label></div>
  <div class="choice"><input type="radio" id="dependents-move" name="dependents" value="move"><label for="dependents-move">{{T "Move them to"}}</label>
    <select name="to" aria-label="{{T "Move them to"}}">
      {{- block "bulk-targets" .}}{{range .}}<option value="{{.ID}}">{{.Name}}</option>{{end}}{{end -}}
    </select></div>
</fieldset>
<input type="hidden" name="back" value="">
<button type="submit" class="danger-button">{{T "Apply to the chosen rows"}}</button>
{{- end}}

{{/* A teacher in a drop-down of teachers to give activities to: the name, then the hours
     of its activities against its weekly hours. */}}
{{define "teacher-option" -}}
{{.Surname}} {{.Name}} ({{if .Hours}}{{T "{1} of {2} hours" .CurrHours .Hours}}{{else}}{{T "{1} hours" .CurrHours}}{{end}})
{{- end}}
