{{define "title"}}{{.Teacher.Name}} {{.Teacher.Surname}}{{end}}
{{define "current-teachers"}} aria-current="true"{{end}}
{{define "content"}}
<script type="module" src="/js/teachers.js"></script>
<div class="section-head">
  <h1>{{.Teacher.Name}} {{.Teacher.Surname}}</h1>
  <div>
    <a class="button" href="/teachers/{{.Teacher.ID}}/update">{{T "Edit"}}</a>
    <button type="button" class="danger-button" data-delete="/teachers/{{.Teacher.ID}}/delete" data-dependents="/teachers/{{.Teacher.ID}}/dependents" data-confirm="{{T "Delete the teacher {1} {2}?" .Teacher.Name .Teacher.Surname}}">{{T "Delete"}}</button>
  </div>
</div>
<dl class="record">
  <dt>{{T "User name"}}</dt><dd>{{.Teacher.Username}}</dd>
  <dt>{{T "E-mail"}}</dt><dd>{{.Teacher.Email}}</dd>
  <dt>{{T "Telephone"}}</dt><dd>{{.Teacher.TelephoneNumber}}</dd>
  <dt>{{T "Weekly hours"}}</dt><dd>{{.Teacher.Hours}}</dd>
  <dt>{{T "Hours of its activities"}}</dt><dd>{{.Teacher.CurrHours}}</dd>
  <dt>{{T "Workload"}}</dt><dd>{{template "workload" .Teacher}}</dd>
  <dt>{{T "Last changed"}}</dt><dd>{{T "{1,date,local} at {1,time=short,local}" .Teacher.UpdatedAt}}</dd>
</dl>

<section aria-labelledby="classes-heading" data-held>
  <h2 id="classes-heading">{{T "Classes"}}</h2>
  {{if .Classes}}
  <table>
    <thead><tr><th scope="col">{{T "Class"}}</th><th scope="col">{{T "Role"}}</th><th scope="col"><span class="visually-hidden">{{T "Actions"}}</span></th></tr></thead>
    <tbody>
    {{range .Classes}}
      <tr data-record="{{.ID}}">
        <th scope="row"><a href="/classes/{{.ID}}">{{.Name}}</a></th>
        <td>{{if eq .CoordinatorID $.Teacher.ID}}{{T "coordinator"}}{{end}}{{if and (eq .CoordinatorID $.Teacher.ID) (eq .MinuterID $.Teacher.ID)}}, {{end}}{{if eq .MinuterID $.Teacher.ID}}{{T "minuter"}}{{end}}</td>
        <td class="actions"><button type="button" class="link danger" data-remove="/teachers/{{$.Teacher.ID}}/classes/{{.ID}}/delete" data-confirm="{{T "Take the class {1} away from this teacher?" .Name}}">{{T "Remove"}}</button></td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">{{T "No classes."}}</p>
  {{end}}
  <form class="assign" data-assign="/teachers/{{.Teacher.ID}}/classes/add" data-choices="/classes">
    <fieldset disabled>
      <legend>{{T "Give classes"}}</legend>
      <div class="choices" data-choice-list></div>
      <button type="submit">{{T "Give classes"}}</button>
    </fieldset>
    <p class="muted" role="status" data-status></p>
  </form>
</section>

<section aria-labelledby="subjects-heading" data-held>
  <h2 id="subjects-heading">{{T "Subjects"}}</h2>
  {{if .Subjects}}
  <table>
    <thead><tr><th scope="col">{{T "Subject"}}</th><th scope="col"><span class="visually-hidden">{{T "Actions"}}</span></th></tr></thead>
    <tbody>
    {{range .Subjects}}
      <tr data-record="{{.ID}}">
        <th scope="row"><a href="/subjects/{{.ID}}">{{.Name}}</a></th>
        <td class="actions"><button type="button" class="link danger" data-remove="/teachers/{{$.Teacher.ID}}/subjects/{{.ID}}/delete" data-confirm="{{T "Take the subject {1} away from this teacher?" .Name}}">{{T "Remove"}}</button></td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">{{T "No subjects."}}</p>
  {{end}}
  <form class="assign" data-assign="/teachers/{{.Teacher.ID}}/subjects/add" data-choices="/subjects">
    <fieldset disabled>
      <legend>{{T "Give subjects"}}</legend>
      <div class="choices" data-choice-list></div>
      <button type="submit">{{T "Give subjects"}}</button>
    </fieldset>
    <p class="muted" role="status" data-status></p>
  </form>
</section>

<section aria-labelledby="activities-heading">
  <div class="section-head">
    <h2 id="activities-heading">{{T "Activities"}}</h2>
    <a class="button" href="/activities/add?teacher_id={{.Teacher.ID}}">{{T "Add activity"}}</a>
  </div>
  {{if .Activities}}
  <table>
    <thead><tr><th scope="col">{{T "Activity"}}</th><th scope="col">{{T "Class"}}</th><th scope="col">{{T "Subject"}}</th><th scope="col" class="number">{{T "Hours"}}</th><th scope="col"><span class="visually-hidden">{{T "Actions"}}</span></th></tr></thead>
    <tbody>
    {{range $a := .Activities}}
      <tr>
        <th scope="row">{{.Name}}</th>
        <td>{{range $.Classes}}{{if eq .ID $a.ClassID}}<a href="/classes/{{.ID}}">{{.Name}}</a>{{end}}{{end}}</td>
        <td>{{range $.Subjects}}{{if eq .ID $a.SubjectID}}<a href="/subjects/{{.ID}}">{{.Name}}</a>{{end}}{{end}}</td>
        <td class="number">{{.Hours}}</td>
        <td class="actions"><a href="/activities/{{.ID}}/update?back=/teachers/{{$.Teacher.ID}}">{{T "Edit"}}</a></td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">{{T "No activities."}}</p>
  {{end}}
</section>
<p><a href="/teachers">{{T "All teachers"}}</a></p>
{{end}}
