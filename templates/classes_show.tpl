{{define "title"}}{{T "Class {1}" .Class.Name}}{{end}}
{{define "current-classes"}} aria-current="true"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Class {1}" .Class.Name}}</h1>
  <div>
    <a class="button" href="/classes/{{.Class.ID}}/update">{{T "Edit"}}</a>
    <button type="button" class="danger-button" data-delete="/classes/{{.Class.ID}}/delete" data-dependents="/classes/{{.Class.ID}}/dependents" data-confirm="{{T "Delete the class {1}?" .Class.Name}}">{{T "Delete"}}</button>
  </div>
</div>
<dl class="record">
  <dt>{{T "Coordinator"}}</dt>
  <dd>{{with .Class.Coordinator}}{{if .ID}}<a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a>{{else}}<span class="muted">{{T "none"}}</span>{{end}}{{end}}</dd>
  <dt>{{T "Minuter"}}</dt>
  <dd>{{with .Class.Minuter}}{{if .ID}}<a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a>{{else}}<span class="muted">{{T "none"}}</span>{{end}}{{end}}</dd>
  <dt>{{T "Weekly hours"}}</dt>
  <dd data-weekly-hours>{{.WeeklyHours}}</dd>
  <dt>{{T "Last changed"}}</dt>
  <dd>{{T "{1,date,local} at {1,time=short,local}" .Class.UpdatedAt}}</dd>
</dl>
<div class="section-head">
  <h2>{{T "Teachers"}}</h2>
  <a class="button" href="/activities/add?class_id={{.Class.ID}}">{{T "Add activity"}}</a>
</div>
{{if .Teachers}}
<table>
  <thead><tr><th scope="col">{{T "Teacher"}}</th><th scope="col">{{T "Subjects"}}</th></tr></thead>
  <tbody>
  {{range .Teachers}}
    <tr>
      <th scope="row"><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a></th>
      <td>{{range $i, $s := .Subjects}}{{if $i}}, {{end}}<a href="/subjects/{{$s.ID}}">{{$s.Name}}</a>{{end}}</td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No teacher teaches in this class."}}</p>
{{end}}
<section aria-labelledby="hours-heading">
  <div class="section-head">
    <h2 id="hours-heading">{{T "Weekly hours by subject"}}</h2>
    <a href="/activities?class={{.Class.ID}}">{{T "Activities of this class"}}</a>
  </div>
  {{if .HoursBySubject}}
  <table>
    <thead><tr><th scope="col">{{T "Subject"}}</th><th scope="col" class="number">{{T "Weekly hours"}}</th></tr></thead>
    <tbody>
    {{range .HoursBySubject}}
      <tr>
        <th scope="row">{{if .Subject.ID}}<a href="/subjects/{{.Subject.ID}}">{{.Subject.Name}}</a>{{else}}<span class="muted">{{T "a deleted subject"}}</span>{{end}}</th>
        <td class="number">{{.Hours}}</td>
      </tr>
    {{end}}
    </tbody>
    <tfoot><tr><th scope="row">{{T "Total"}}</th><td class="number">{{.WeeklyHours}}</td></tr></tfoot>
  </table>
  {{else}}
  <p class="muted">{{T "No activities in this class."}}</p>
  {{end}}
</section>
<p><a href="/classes">{{T "All classes"}}</a></p>
{{end}}
